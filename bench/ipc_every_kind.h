// One message of every `Data` kind, in variant order, as a sender fills it
// in: the decode benchmark reads each one's written text, and the decoder's
// tests write, read and compare each. The table follows the catalogue: a
// unit kind needs nothing here, and a new kind with a content does not
// compile until it has its `sample_of` below.
#pragma once

#include <array>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "ipc/data.h"
#include "ipc/fs_messages.h"
#include "ipc/input_messages.h"
#include "ipc/portable_service.h"
#include "ipc/privacy_mode_state.h"
#include "ipc/trusted_device_messages.h"
#include "ipc/whiteboard.h"

namespace ipc_bench {

namespace every_kind {

namespace ipc = libkelvoran::ipc;
namespace data = libkelvoran::ipc::data;
namespace json = libkelvoran::ipc::json;

// Overload resolution on the empty tag `Of<T>` picks the sample for a kind: a plain function where
// the kind has content, the constrained template where the type is empty. `make_all` walks the
// indices of `ipc::DataVariant` and wraps each sample in an `ipc::Data`, and `every_kind_messages`
// keeps the resulting array for the life of the process. The sample-message header calls single
// `sample_of` overloads directly, so a value changed here changes those benchmark messages too.
template <class T>
using Of = std::type_identity<T>;

// A unit kind is its only value.
template <class T>
  requires std::is_empty_v<T>
T sample_of(Of<T>) {
  return T{};
}

// The values are positional and follow the declaration order of the fields. In the long runs of
// flags, a field moved or inserted can still compile and put a value in the wrong place.
inline data::Login sample_of(Of<data::Login>) {
  return {7, false, false, false, "123456789", "Some User", "", true, "", true, true, true, true,
          true, true, false, false, false, false};
}
inline data::ChatMessage sample_of(Of<data::ChatMessage>) { return {"See you at three, bring the slides"}; }
inline data::SwitchPermission sample_of(Of<data::SwitchPermission>) { return {"keyboard", true}; }
inline data::SystemInfo sample_of(Of<data::SystemInfo>) { return {"log_path: /Users/someone/Library/Logs"}; }
inline data::ClickTime sample_of(Of<data::ClickTime>) { return {1766959200123}; }
inline data::MouseMoveTime sample_of(Of<data::MouseMoveTime>) { return {1766959200456}; }
inline data::UserSid sample_of(Of<data::UserSid>) { return {501}; }
inline data::OnlineStatus sample_of(Of<data::OnlineStatus>) { return {data::TimeAndConfirmed{1766959200, true}}; }
inline data::Config sample_of(Of<data::Config>) { return {"permanent-password", "s3cret-Pass"}; }
inline data::Options sample_of(Of<data::Options>) {
  return {json::StringMap{{"enable-keyboard", "Y"},
                          {"enable-clipboard", "Y"},
                          {"custom-rendezvous-server", "rs-ny.example.com"},
                          {"relay-server", "relay.example.com"},
                          {"direct-server", "N"}}};
}
inline data::NatType sample_of(Of<data::NatType>) { return {1}; }
// The casts keep the low eight bits, so the pattern wraps: byte 7 of `secret` is 7 * 37 + 11 =
// 270, stored as 14. Both multipliers are odd, so no value repeats within either buffer and a
// comparison notices swapped bytes.
inline data::ConfirmedKey sample_of(Of<data::ConfirmedKey>) {
  json::Bytes secret(64), pub(32);
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (std::size_t i = 0; i < pub.size(); ++i) pub[i] = static_cast<std::uint8_t>(i * 53 + 5);
  return {json::BytesPair{std::move(secret), std::move(pub)}};
}
inline data::RawMessage sample_of(Of<data::RawMessage>) {
  json::Bytes b(48);
  // The bytes run 7, 138, 13 (269 wrapped), so their decimal forms mix one, two and three digits.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return {std::move(b)};
}
inline data::Socks sample_of(Of<data::Socks>) {
  return {ipc::Socks5Server{"socks5://127.0.0.1:1080", "user", "pass"}};
}
// There are three layers: the outer braces make the kind, `ipc::FS` is its content, and
// `CreateDir` is the one operation that content holds. The keyboard, mouse and portable-service
// samples nest in the same way.
inline data::FS sample_of(Of<data::FS>) { return {ipc::FS{ipc::FS::CreateDir{"/Users/someone/Documents/new", 4}}}; }
inline data::SyncConfig sample_of(Of<data::SyncConfig>) {
  ipc::Config c;
  c.id = "123456789";
  c.enc_id = "00cGFzc3dvcmQ=";
  c.password = "00i0QtkvQ6FYYkf8W9u5Pb";
  c.salt = "abcdef";
  // The parentheses matter: `Bytes(64, 171)` is 64 bytes of value 171, while `Bytes{64, 171}`
  // would be just two bytes.
  c.key_pair = {json::Bytes(64, 171), json::Bytes(32, 17)};
  c.key_confirmed = true;
  c.keys_confirmed = {{"rs-ny.example.com", true}, {"rs-sg.example.com", false}};
  ipc::Config2 c2;
  c2.rendezvous_server = "rs-ny.example.com:21116";
  c2.nat_type = 1;
  c2.serial = 3;
  c2.trusted_devices_v2 = zqp_common::config::TomlValue(std::string(200, 'x'));
  // Strings made whole: GCC 12 at -O2 warns of an overlap when a literal is
  // joined or assigned to one here.
  for (int i = 0; i < 20; ++i) c2.options[fmt::format("option-key-{}", i)] = std::string(i % 2 ? "Y" : "N");
  // `c` and `c2` are copied into the pair, so they must be complete by now. The loop above added
  // 20 options, `N` under even numbers and `Y` under odd ones: `option-key-7` holds `Y`.
  return data::SyncConfig{json::Box<ipc::ConfigPair>(ipc::ConfigPair{c, c2})};
}
inline data::ClipboardFileEnabled sample_of(Of<data::ClipboardFileEnabled>) { return {true}; }
inline data::PrivacyModeState sample_of(Of<data::PrivacyModeState>) {
  return {ipc::PrivacyModeStateContent{3, ipc::PrivacyModeState::OffByPeer, "turned off by the peer"}};
}
inline data::Keyboard sample_of(Of<data::Keyboard>) {
  return {ipc::DataKeyboard{ipc::DataKeyboard::KeyDown{inputkit::Key::layout(U'a')}}};
}
inline data::KeyboardResponse sample_of(Of<data::KeyboardResponse>) {
  return {ipc::DataKeyboardResponse{ipc::DataKeyboardResponse::GetKeyState{true}}};
}
inline data::Mouse sample_of(Of<data::Mouse>) { return {ipc::DataMouse{ipc::DataMouse::MoveTo{1280, 720}}}; }
inline data::Control sample_of(Of<data::Control>) {
  return {ipc::DataControl{ipc::DataControl::Resolution{0, 2559, 0, 1439}}};
}
inline data::Theme sample_of(Of<data::Theme>) { return {"dark"}; }
inline data::Language sample_of(Of<data::Language>) { return {"de"}; }
inline data::DataPortableService sample_of(Of<data::DataPortableService>) {
  return {ipc::DataPortableService{ipc::DataPortableService::ConnCount{2}}};
}
inline data::SwitchSidesRequest sample_of(Of<data::SwitchSidesRequest>) { return {"0f8fad5b-d9cb-469f-a165"}; }
inline data::SwitchSidesUuid sample_of(Of<data::SwitchSidesUuid>) {
  return {ipc::SwitchSidesUuid{"0f8fad5b-d9cb-469f-a165-70867728950e", "123456789",
                               ipc::SwitchSidesUuidAction::Check, std::nullopt}};
}
inline data::UrlLink sample_of(Of<data::UrlLink>) { return {"https://example.com/connect/123456789"}; }
inline data::VoiceCallResponse sample_of(Of<data::VoiceCallResponse>) { return {true}; }
inline data::CloseVoiceCall sample_of(Of<data::CloseVoiceCall>) { return {"the peer hung up"}; }
// The second text is itself JSON. The raw literal keeps its quotes plain here, but the written
// message has to escape each one, so this sample exercises escaping both ways.
inline data::FileTransferLog sample_of(Of<data::FileTransferLog>) {
  return {data::StringPair{"transfer", R"({"id":3,"path":"/Users/someone/a.txt","done":true})"}};
}
inline data::CmErr sample_of(Of<data::CmErr>) { return {"the connection manager is not running"}; }
inline data::ReadJobInitResult sample_of(Of<data::ReadJobInitResult>) {
  return {3, 1, false, 2, json::Bytes{10, 20, 30, 40, 50, 60, 70, 80}};
}
inline data::FileBlockFromCM sample_of(Of<data::FileBlockFromCM>) { return {3, 1, {}, true, 2}; }
inline data::FileReadDone sample_of(Of<data::FileReadDone>) { return {3, 1, 2}; }
inline data::FileReadError sample_of(Of<data::FileReadError>) { return {3, 1, "permission denied", 2}; }
inline data::FileDigestFromCM sample_of(Of<data::FileDigestFromCM>) {
  return {3, 1, 1766959200, 1048576, false, 2};
}
inline data::AllFilesResult sample_of(Of<data::AllFilesResult>) {
  return {3, 2, "/Users/someone/Documents", json::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
}
inline data::VideoConnCount sample_of(Of<data::VideoConnCount>) { return {1}; }
inline data::WaylandScreencastRestoreToken sample_of(Of<data::WaylandScreencastRestoreToken>) {
  return {data::StringPair{"get", ""}};
}
inline data::HwCodecConfig sample_of(Of<data::HwCodecConfig>) { return {R"({"h264":true,"h265":false})"}; }
inline data::TrustedDeviceManagement sample_of(Of<data::TrustedDeviceManagement>) {
  ipc::TrustedDeviceId id{};
  // The loop takes its bound from the id type, so it follows a change of length. The bytes start
  // 1, 8, 15, so a shifted id does not compare equal.
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return {ipc::TrustedDeviceRequest{ipc::TrustedDeviceRequest::Remove{{id}}}};
}
inline data::TrustedDeviceResponse sample_of(Of<data::TrustedDeviceResponse>) {
  return {ipc::TrustedDeviceResponse{ipc::TrustedDeviceReply{ipc::TrustedDeviceReply::Done{}}}};
}
inline data::SecurityConfigError sample_of(Of<data::SecurityConfigError>) { return {"the password is too short"}; }
inline data::InstallOption sample_of(Of<data::InstallOption>) { return {data::StringPair{"desktop-shortcut", "Y"}}; }
inline data::ControllingSessionCount sample_of(Of<data::ControllingSessionCount>) { return {1}; }
inline data::SocksWs sample_of(Of<data::SocksWs>) {
  return {json::Box<ipc::SocksWsPair>(ipc::SocksWsPair{ipc::Socks5Server{"socks5://127.0.0.1:1080", "", ""}, "Y"})};
}
inline data::HasNoActiveConns sample_of(Of<data::HasNoActiveConns>) { return {true}; }
// 512.5 and 384.25 have exact binary forms, so they can come back from text unchanged and an
// equality test holds. Coordinates put here must be finite, because the JSON writer refuses other
// floats.
inline data::Whiteboard sample_of(Of<data::Whiteboard>) {
  return {ipc::WhiteboardContent{"board-1", ipc::CustomEvent{ipc::Cursor{512.5f, 384.25f, 0xFF3366CCu, 1, ""}}}};
}
inline data::ControlPermissionsRemoteModify sample_of(Of<data::ControlPermissionsRemoteModify>) { return {false}; }

// Element 0 comes from alternative 0, and so on. Keep this below every overload:
// argument-dependent lookup for `Of<data::X>` does not search this namespace, so a sample declared
// further down would not be found.
template <std::size_t... I>
std::array<ipc::Data, sizeof...(I)> make_all(std::index_sequence<I...>) {
  return {ipc::Data(sample_of(Of<std::variant_alternative_t<I, ipc::DataVariant>>{}))...};
}

}  // namespace every_kind

// Message i is of variant i.
inline const std::array<libkelvoran::ipc::Data, libkelvoran::ipc::DATA_VARIANT_COUNT>& every_kind_messages() {
  // Built once, on the first call, with thread-safe initialisation; later calls share the same
  // array by reference.
  static const auto all = every_kind::make_all(std::make_index_sequence<libkelvoran::ipc::DATA_VARIANT_COUNT>{});
  return all;
}

}  // namespace ipc_bench
