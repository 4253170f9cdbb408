// The account side of a session's FFI: the address book, device groups,
// the user, the peer tabs and the three peer lists.
#pragma once

#include <QString>

#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"
