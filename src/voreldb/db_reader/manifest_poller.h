// The "manifest_poller" task of a read-only reader.
//
// Every `manifest_poll_interval` it loads the latest manifest. When the
// tables it names changed, the reader moves its checkpoint to the newest
// version and rebuilds its state there; otherwise it replays the WAL tables
// written since its last look. Then it refreshes the checkpoint once half
// of its lifetime has passed, and re-establishes it when it vanished. When
// the task stops, its clean-up deletes the checkpoint.
//
// Thread-safety: the handler is entered by its task's thread only.
#pragma once

#include <expected>
#include <memory>
#include <vector>

#include "voreldb/db_reader/db_reader.h"
#include "voreldb/dispatcher.h"
#include "voreldb/executor.h"

namespace voreldb {

// Asks for one poll; carries nothing.
struct DbReaderMessage {};

// True when the tables of `next` differ from those of `current` in a way
// that needs a new checkpoint: the root tree's last compacted level-0 view
// or sorted runs, the segments, or a higher last_l0_seq. The level-0 list,
// the WAL ids, the checkpoints and the epochs are not compared.
bool tables_changed(const ManifestCore& current, const ManifestCore& next);

class ManifestPoller final : public MessageHandler<DbReaderMessage> {
 public:
  explicit ManifestPoller(std::shared_ptr<DbReaderInner> inner) : inner_(std::move(inner)) {}

  std::vector<MessageTickerDef<DbReaderMessage>> tickers() override;
  // One poll.
  std::expected<void, VorelDBError> handle(DbReaderMessage message) override;
  // Deletes the reader's checkpoint, whatever the task's result.
  std::expected<void, VorelDBError> cleanup(MessageStream<DbReaderMessage>& messages,
                                            const ClosedResult& result) override;

 private:
  std::shared_ptr<DbReaderInner> inner_;
};

// Registers the poller on `executor` and starts the executor's tasks.
std::expected<void, VorelDBError> spawn_manifest_poller(const std::shared_ptr<DbReaderInner>& inner,
                                                        MessageHandlerExecutor& executor);

}  // namespace voreldb
