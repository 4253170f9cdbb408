// The dialogs of the Security tab: the permanent password with its rules,
// the new ID with its status poll, the two whitelists, the unlock PIN, the
// two-factor enrolment with its QR code, the messaging bot and the trusted
// devices. Each shows through the window's dialog manager and reports what
// the core stored, never what was typed.
#pragma once

#include <functional>

#include <QString>

#include "common/widgets/setting_widgets.h"

namespace ui {

// Opens once the core said whether a permanent password is set here.
void setPasswordDialog(common::SettingsContextPtr ctx, std::function<void()> notEmptyCallback = {});
void changeIdDialog(common::SettingsContextPtr ctx);
// ipEntries: the IP whitelist ("whitelist"), else the ID whitelist.
void changeWhiteList(common::SettingsContextPtr ctx, bool ipEntries, std::function<void()> update);
void changeUnlockPinDialog(common::SettingsContextPtr ctx, const QString& pin, std::function<void()> update);
// Switches two-factor authentication off when it is on, else enrols.
void change2fa(common::SettingsContextPtr ctx, std::function<void()> update);
void changeBot(common::SettingsContextPtr ctx, std::function<void()> update);
void manageTrustedDeviceDialog(common::SettingsContextPtr ctx);

}  // namespace ui
