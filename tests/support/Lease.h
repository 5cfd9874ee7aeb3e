#pragma once
// A write lease on a file, held by another process as a file server holds one for a client's
// lock: every open of the file by anyone else fails (or blocks) until the holder lets go,
// which the kernel asks it to do, with a signal, at the first such open.

#include <string>

class LeaseHolder {
public:
    enum class OnBreak {
        LetGo, // gives the lease up as soon as it is asked to
        Hold,  // keeps it until the holder object goes
    };

    // Starts the holder and waits until it holds the lease. Nothing may have the file open.
    LeaseHolder(const std::string& hostPath, OnBreak onBreak);
    // Ends the holder; the lease goes with it.
    ~LeaseHolder();
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    // Whether the lease was taken; the text of the failure when it was not.
    bool Holding() const { return holding_; }
    const std::string& Failure() const { return failure_; }
    // Whether the holder was asked to let go (by an open of someone else) by now; waits for
    // its word at most a while.
    bool AskedToLetGo();

private:
    int pid_ = -1;
    int report_ = -1;  // the holder writes 'h' (holding), 'b' (asked to let go) or an errno
    int control_ = -1; // closed to end a holder that holds
    bool holding_ = false;
    bool asked_ = false;
    std::string failure_;
};
