// `Data`, the message of every local IPC channel: 61 variants in a fixed
// order, each one JSON text per frame. Written as {"t":"<name>","c":<content>}
// (no "c" for unit variants); read from that object with keys in any order
// and other keys skipped, or from the array form ["<name>", <content>].
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ipc/config_messages.h"
#include "ipc/data_nested.h"
#include "ipc/json/keys.h"
#include "ipc/json/values.h"
#include "ipc/socks_messages.h"

namespace libkelvoran::ipc {

// One struct per variant, named as the variant. Value variants hold their
// content in `value`.
namespace data {

using json::Bytes;
using json::BytesResult;
using StringPair = std::pair<std::string, std::string>;
using TimeAndConfirmed = std::pair<std::int64_t, bool>;

struct Login {
  std::int32_t id = 0;
  bool is_file_transfer = false;
  bool is_view_camera = false;
  bool is_terminal = false;
  std::string peer_id;
  std::string name;
  std::string avatar;
  bool authorized = false;
  std::string port_forward;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool file_transfer_enabled = false;
  bool restart = false;
  bool recording = false;
  bool block_input = false;
  bool privacy_mode = false;
  bool from_switch = false;
  bool operator==(const Login&) const = default;
};
struct ChatMessage {
  std::string text;
  bool operator==(const ChatMessage&) const = default;
};
struct SwitchPermission {
  std::string name;
  bool enabled = false;
  bool operator==(const SwitchPermission&) const = default;
};

#define QEXA_VALUE_VARIANT(Name, Type)             \
  struct Name {                                    \
    Type value{};                                  \
    bool operator==(const Name&) const = default;  \
  };
#define QEXA_UNIT_VARIANT(Name)                    \
  struct Name {                                    \
    bool operator==(const Name&) const = default;  \
  };

QEXA_VALUE_VARIANT(SystemInfo, std::optional<std::string>)
QEXA_VALUE_VARIANT(ClickTime, std::int64_t)
QEXA_VALUE_VARIANT(MouseMoveTime, std::int64_t)
QEXA_UNIT_VARIANT(Authorize)
QEXA_UNIT_VARIANT(Close)
QEXA_VALUE_VARIANT(UserSid, std::optional<std::uint32_t>)
QEXA_VALUE_VARIANT(OnlineStatus, std::optional<TimeAndConfirmed>)
// (name, value): a null value asks for the item.
struct Config {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const Config&) const = default;
};
QEXA_VALUE_VARIANT(Options, std::optional<json::StringMap>)
QEXA_VALUE_VARIANT(NatType, std::optional<std::int32_t>)
QEXA_VALUE_VARIANT(ConfirmedKey, std::optional<json::BytesPair>)
QEXA_VALUE_VARIANT(RawMessage, Bytes)
QEXA_VALUE_VARIANT(Socks, std::optional<Socks5Server>)
QEXA_VALUE_VARIANT(FS, ipc::FS)
QEXA_UNIT_VARIANT(Test)
// The two records, or none (a request). `incomplete` marks a push in which a
// forgiving field fell back to its default or an always-written field was
// missing; the handler refuses to store such a push.
struct SyncConfig {
  json::Box<ConfigPair> value;
  bool incomplete = false;
  bool operator==(const SyncConfig&) const = default;
};
QEXA_VALUE_VARIANT(ClipboardFileEnabled, bool)
QEXA_VALUE_VARIANT(PrivacyModeState, ipc::PrivacyModeStateContent)
QEXA_UNIT_VARIANT(TestRendezvousServer)
QEXA_UNIT_VARIANT(Deployed)
QEXA_VALUE_VARIANT(Keyboard, DataKeyboard)
QEXA_VALUE_VARIANT(KeyboardResponse, DataKeyboardResponse)
QEXA_VALUE_VARIANT(Mouse, DataMouse)
QEXA_VALUE_VARIANT(Control, DataControl)
QEXA_VALUE_VARIANT(Theme, std::string)
QEXA_VALUE_VARIANT(Language, std::string)
QEXA_UNIT_VARIANT(Empty)
QEXA_UNIT_VARIANT(Disconnected)
QEXA_VALUE_VARIANT(DataPortableService, ipc::DataPortableService)
QEXA_VALUE_VARIANT(SwitchSidesRequest, std::string)
QEXA_VALUE_VARIANT(SwitchSidesUuid, ipc::SwitchSidesUuid)
QEXA_UNIT_VARIANT(SwitchSidesBack)
QEXA_VALUE_VARIANT(UrlLink, std::string)
QEXA_UNIT_VARIANT(VoiceCallIncoming)
QEXA_UNIT_VARIANT(StartVoiceCall)
QEXA_VALUE_VARIANT(VoiceCallResponse, bool)
QEXA_VALUE_VARIANT(CloseVoiceCall, std::string)
QEXA_VALUE_VARIANT(FileTransferLog, StringPair)
QEXA_VALUE_VARIANT(CmErr, std::string)
struct ReadJobInitResult {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  BytesResult result;
  bool operator==(const ReadJobInitResult&) const = default;
};
struct FileBlockFromCM {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  Bytes data;  // not carried in the JSON text; reads as empty
  bool compressed = false;
  std::int32_t conn_id = 0;
  bool operator==(const FileBlockFromCM&) const = default;
};
struct FileReadDone {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::int32_t conn_id = 0;
  bool operator==(const FileReadDone&) const = default;
};
struct FileReadError {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::string err;
  std::int32_t conn_id = 0;
  bool operator==(const FileReadError&) const = default;
};
struct FileDigestFromCM {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::uint64_t last_modified = 0;
  std::uint64_t file_size = 0;
  bool is_resume = false;
  std::int32_t conn_id = 0;
  bool operator==(const FileDigestFromCM&) const = default;
};
struct AllFilesResult {
  std::int32_t id = 0;
  std::int32_t conn_id = 0;
  std::string path;
  BytesResult result;
  bool operator==(const AllFilesResult&) const = default;
};
QEXA_UNIT_VARIANT(CheckHwcodec)
QEXA_VALUE_VARIANT(VideoConnCount, std::optional<std::uint64_t>)
QEXA_VALUE_VARIANT(WaylandScreencastRestoreToken, StringPair)
QEXA_VALUE_VARIANT(HwCodecConfig, std::optional<std::string>)
QEXA_VALUE_VARIANT(TrustedDeviceManagement, TrustedDeviceRequest)
QEXA_VALUE_VARIANT(TrustedDeviceResponse, ipc::TrustedDeviceResponse)
QEXA_VALUE_VARIANT(SecurityConfigError, std::string)
QEXA_VALUE_VARIANT(InstallOption, std::optional<StringPair>)
QEXA_VALUE_VARIANT(ControllingSessionCount, std::uint64_t)
// The proxy and "allow-websocket", or none (a request).
QEXA_VALUE_VARIANT(SocksWs, json::Box<SocksWsPair>)
QEXA_VALUE_VARIANT(HasNoActiveConns, std::optional<bool>)
QEXA_VALUE_VARIANT(Whiteboard, WhiteboardContent)
QEXA_VALUE_VARIANT(ControlPermissionsRemoteModify, std::optional<bool>)

#undef QEXA_VALUE_VARIANT
#undef QEXA_UNIT_VARIANT

}  // namespace data

using DataVariant = std::variant<
    data::Login, data::ChatMessage, data::SwitchPermission, data::SystemInfo, data::ClickTime, data::MouseMoveTime,
    data::Authorize, data::Close, data::UserSid, data::OnlineStatus, data::Config, data::Options, data::NatType,
    data::ConfirmedKey, data::RawMessage, data::Socks, data::FS, data::Test, data::SyncConfig,
    data::ClipboardFileEnabled, data::PrivacyModeState, data::TestRendezvousServer, data::Deployed, data::Keyboard,
    data::KeyboardResponse, data::Mouse, data::Control, data::Theme, data::Language, data::Empty, data::Disconnected,
    data::DataPortableService, data::SwitchSidesRequest, data::SwitchSidesUuid, data::SwitchSidesBack, data::UrlLink,
    data::VoiceCallIncoming, data::StartVoiceCall, data::VoiceCallResponse, data::CloseVoiceCall,
    data::FileTransferLog, data::CmErr, data::ReadJobInitResult, data::FileBlockFromCM, data::FileReadDone,
    data::FileReadError, data::FileDigestFromCM, data::AllFilesResult, data::CheckHwcodec, data::VideoConnCount,
    data::WaylandScreencastRestoreToken, data::HwCodecConfig, data::TrustedDeviceManagement,
    data::TrustedDeviceResponse, data::SecurityConfigError, data::InstallOption, data::ControllingSessionCount,
    data::SocksWs, data::HasNoActiveConns, data::Whiteboard, data::ControlPermissionsRemoteModify>;

inline constexpr std::size_t DATA_VARIANT_COUNT = std::variant_size_v<DataVariant>;
static_assert(DATA_VARIANT_COUNT == 61);

// The variant names in declaration order.
extern const std::array<std::string_view, DATA_VARIANT_COUNT> DATA_NAMES;

// What a reader makes of an object with "t" and no "c".
enum class Absent { Unit, None, Error };
Absent absent_rule(std::size_t index);

struct Data {
  DataVariant value;

  Data() : value(data::Empty{}) {}
  template <class T>
    requires std::is_constructible_v<DataVariant, T&&> && (!std::is_same_v<std::decay_t<T>, Data>)
  Data(T&& v) : value(std::forward<T>(v)) {}

  std::size_t index() const { return value.index(); }
  std::string_view name() const { return DATA_NAMES[value.index()]; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const Data&) const = default;

  // The compact JSON text; fails only for a value that cannot travel (a
  // float that is not finite, a content not supported yet).
  zqp_common::Result<std::string> write_json() const;
  // The same text into `out` (replaced; its capacity is kept, so a sender
  // that writes message after message reuses one buffer).
  zqp_common::Result<void> write_json(std::string& out) const;
  // Exactly one message; only whitespace may follow it.
  static zqp_common::Result<Data> read_json(std::string_view text);
  // The same into `out`, which is replaced (and unspecified on failure).
  static zqp_common::Result<void> read_json(std::string_view text, Data& out);
};

// The index of the variant named exactly `name`, or the unknown-variant
// error listing all 61 names.
json::Result<std::size_t> visit_variant_identifier(json::Reader& r, std::string_view name);

// Reads the value of a "t" key: the variant name as a string, or an object
// whose only entry is the name with null. Returns the variant index.
json::Result<std::size_t> read_tag_value(json::Reader& r);

// Reads the content of variant `index` at the reader's position into a Data.
json::Result<Data> deserialize_content_from_text(json::Reader& r, std::size_t index);
// The same into `out` (replaced).
json::Result<void> read_content_into(json::Reader& r, std::size_t index, Data& out);

// Seam of the content-first route ({"c":...,"t":...}): given the variant and
// the text of the held content, builds the message. The default is the
// buffered-content route of ipc/decoder.h; tests may put another in.
using ContentFirstReader = json::Result<Data> (*)(std::size_t index, std::string_view content);
void set_content_first_reader(ContentFirstReader reader);

}  // namespace libkelvoran::ipc
