// Files of the stand-in core: the file-transfer calls of a session, carried
// out for real. The local side is this machine's file system below a local
// root ("/" unless set); the side the peer plays is a folder on this
// machine (the remote root), whose real paths the remote pane shows. Both
// sides use POSIX path rules. The core works only inside its two roots:
// a path that leaves them (by its text or through a link) is refused.
//
// Listings, empty-folder searches, removals, folder creation and renames
// run on the area's worker thread; each transfer runs on a thread of its
// own, moving files in chunks and reporting "job_progress", "job_done",
// "job_error" and, before it would overwrite a file, "override_file_confirm"
// (it then waits for the answer). A file is written unseen (unnamed, or
// under a temporary name beside its target) and put in place once whole,
// so a cancel or an error leaves the old file as it was; one that has come
// in the target's place meanwhile is asked about too. Closing a session cancels its
// transfers. The two local listing calls answer at once, as their results
// are the listings.
#pragma once

#include <cstddef>
#include <string>

namespace stand_in::core {

// An empty remote root leaves the peer without files: its listings fail.
void setFileRoots(const std::string& localRoot, const std::string& remoteRoot);
std::string localFileRoot();
std::string remoteFileRoot();
// Bytes a transfer moves between two progress events (1 MiB by default).
void setTransferChunkSize(size_t bytes);
// For tests: each transfer stops after its first chunk (and its progress
// event) until it is cancelled or the hold is lifted.
void holdTransfersAfterFirstChunk(bool hold);
// True while a transfer's thread runs.
bool transfersRunning();
// Waits until the worker thread is idle and no transfer is running.
void waitForFileWork();

}  // namespace stand_in::core
