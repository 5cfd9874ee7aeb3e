#pragma once
// A file system that nothing else on the machine writes in, for tests that count what the
// kernel reports of a whole file system (a fanotify mark sees every program's writes there):
//
//     PrivateFileSystem own;
//     TempDrives drives("C", "", own.Folder()); // C: on it (in the temporary folder without it)
//
// It is a tmpfs mounted in a mount namespace of the calling thread's own, which the threads it
// starts from then on share and no other process sees; the destructor unmounts it and takes
// the thread back to the namespace it left. It needs CAP_SYS_ADMIN: without it Folder() is
// empty and Reason() says why. Construct and destroy it on the same thread, after the threads
// started meanwhile have ended.

#include <string>

class PrivateFileSystem {
public:
    PrivateFileSystem();
    ~PrivateFileSystem();
    PrivateFileSystem(const PrivateFileSystem&) = delete;
    PrivateFileSystem& operator=(const PrivateFileSystem&) = delete;

    // Where it is mounted; empty when it could not be made.
    const std::string& Folder() const { return folder_; }
    const std::string& Reason() const { return reason_; }

private:
    void Leave();

    int namespace_ = -1; // the mount namespace the thread came from
    int cwd_ = -1;       // its current folder there
    bool left_ = false;  // the thread is in a namespace of its own
    std::string folder_;
    std::string reason_;
};
