#pragma once
// Runs work that must not block on a FIFO (opening or reading it) and tells whether it ended
// within the time limit. When it did not, the FIFO is opened for writing once so that a
// blocked open returns and the test can end instead of hanging.

#include <chrono>
#include <functional>
#include <string>

bool FinishesWithoutBlockingOnFifo(const std::string& fifoHostPath, const std::function<void()>& work,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10));
