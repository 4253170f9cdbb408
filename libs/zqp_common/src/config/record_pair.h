// Both records of a configuration push replaced as one: the identity record
// (CURRENT_CONFIG) and the settings record (CURRENT_CONFIG2), in memory and
// in their files.
#pragma once

#include <cstddef>
#include <optional>

#include "config/config2.h"
#include "config/config_file.h"
#include "config/identity.h"
#include "error.h"

namespace zqp_common::config {

// One replacement of both records. `apply` writes each record that differs
// from the one held (or whose last store failed) to a temporary file and,
// only when every one is written, moves them into place; when one cannot be
// moved the other is put back. Memory changes only with the files, so it
// holds what they hold: on any failure neither changed, and the error is
// the store's own for the record that failed ("Failed to store 2 config:
// ..."). `undo` puts both back as they were, files and memory, when a later
// step of the same change fails; a record changed again meanwhile stays as
// it is now.
class RecordPairChange {
 public:
  static Result<RecordPairChange> apply(Config config, Config2 config2);
  void undo();

  RecordPairChange(RecordPairChange&&) noexcept = default;
  RecordPairChange& operator=(RecordPairChange&&) = delete;
  ~RecordPairChange();

 private:
  RecordPairChange() = default;

  FileBatch files_;
  // Each changed record's place in the batch, and what was held before and after.
  std::optional<size_t> config_place_, config2_place_;
  std::optional<Config> config_before_, config_after_;
  std::optional<Config2> config2_before_, config2_after_;
};

}  // namespace zqp_common::config
