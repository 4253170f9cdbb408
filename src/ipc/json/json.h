// The IPC JSON core in one include: writer, pull reader, value forms and the
// key classification of adjacently tagged objects.
#pragma once

#include "ipc/json/forms.h"
#include "ipc/json/keys.h"
#include "ipc/json/reader.h"
#include "ipc/json/writer.h"
