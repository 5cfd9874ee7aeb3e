#pragma once
// What tests of the change notification use to see into it and to bring about what is rare:
// counts of the objects and completions, a hold on the reading of events, small limits, and
// failures and completions on demand. Not for the programs.

#include "platform/win/ChangeNotify.h"

#include <chrono>
#include <cstddef>
#include <string_view>

namespace win {

// The directory handles and ports that are open now.
struct ChangeNotifyObjects {
    int directories = 0;
    int ports = 0;
};
ChangeNotifyObjects OpenChangeNotifyObjects();

// How many reads have completed with byte count 0 because changes were lost or went unseen
// (each status above, and records longer than the buffer), since the program started.
std::size_t LostChangeCompletions();

// While held, the watches read no events: the kernel's queues fill (and run over) as they do
// when the process gets no processor time. The reads are still served from what waits.
void HoldChangeReading(bool hold);

// How many events the backends have read from the kernel since the program started.
std::size_t ChangeEventsRead();

// Makes the queues of handles opened afterwards keep at most this many bytes of waiting
// changes (0: the usual 64 MiB), so that a test can overflow one with a few thousand files.
void LimitWaitingChanges(std::size_t bytes);

// Makes inotify watches started afterwards fail at this many folders as the system does at its
// limit of watches (ENOSPC); a negative value ends this.
void LimitInotifyWatches(int watches);

// Makes the next call of that kind fail (CreateIoCompletionPort with EMFILE,
// ReadDirectoryChangesW with ENOSPC, a watch's wait for events with ENOMEM), as a system out of
// resources would.
enum class ChangeNotifyCall { CreateIoCompletionPort, ReadDirectoryChanges, WaitForChanges };
void FailNextChangeNotifyCall(ChangeNotifyCall call);

// Waits until every open directory handle of the folder (Windows form) has its watch set up:
// started by a read, the tree watched, and no walk left to do, of what came or after a loss
// (such a walk goes on only as reads make room). True once they all are; false when none is
// open or the timeout passed first.
bool WaitUntilChangeWatchSetUp(std::string_view windowsPath, std::chrono::milliseconds timeout);

// Completes a read of every open directory handle of the folder (Windows form) with exactly
// these bytes (at most the read's length) instead of observed changes: at once when a read is
// pending, otherwise with the next read. Returns the number of handles it was queued on.
std::size_t InjectChangeCompletion(std::string_view windowsPath, std::string_view bytes);

} // namespace win
