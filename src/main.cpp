// The root daemon `service`.
#include "platform/macos/service.h"

int main(int argc, char** argv) { return libkelvoran::platform::macos::service_main(argc, argv); }
