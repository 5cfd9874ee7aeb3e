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
//
// Given a file system's type and the command that makes one (its last argument is the image),
// it is that file system instead, made on an image of 16 MiB in the temporary folder and
// mounted through a loop device; it needs the command and a free loop device too:
//
//     PrivateFileSystem coarse("ext2", {"mke2fs", "-q", "-F", "-t", "ext2", "-I", "128"});

#include <string>
#include <vector>

class PrivateFileSystem {
public:
    PrivateFileSystem();
    PrivateFileSystem(const std::string& type, const std::vector<std::string>& make);
    ~PrivateFileSystem();
    PrivateFileSystem(const PrivateFileSystem&) = delete;
    PrivateFileSystem& operator=(const PrivateFileSystem&) = delete;

    // Where it is mounted; empty when it could not be made.
    const std::string& Folder() const { return folder_; }
    const std::string& Reason() const { return reason_; }

private:
    // Into a mount namespace of the thread's own, with a fresh folder to mount on; false
    // with the reason when it cannot.
    bool Enter(std::string& folder);
    bool MountImage(const std::string& type, const std::vector<std::string>& make, const std::string& folder);
    void Leave();

    int namespace_ = -1; // the mount namespace the thread came from
    int cwd_ = -1;       // its current folder there
    bool left_ = false;  // the thread is in a namespace of its own
    std::string folder_;
    std::string image_;
    std::string reason_;
};
