// Stand-in for the macOS sysctl-by-name interface. Values start from what
// this host reports (CPU brand, counts and frequency) under the macOS names;
// tests set, replace or remove them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
// As on macOS: 0 on success; -1 with errno ENOENT (unknown name), ENOMEM
// (buffer too small, *oldlenp set to the size needed) or EPERM (a write).
int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);
}

namespace macos_shim::sysctl {

void set_bytes(const std::string& name, std::string bytes);
void set_int32(const std::string& name, int32_t value);
void set_int64(const std::string& name, int64_t value);
// Stored with its terminating NUL, as the system does for text values.
void set_string(const std::string& name, const std::string& value);
void remove(const std::string& name);
// Back to the values derived from this host.
void reset();

}  // namespace macos_shim::sysctl
