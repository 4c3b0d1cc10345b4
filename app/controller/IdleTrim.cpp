/*
 * Runs a trim callback once a restartable one-shot timer runs out.
 */
#include "app/controller/IdleTrim.h"

#include <malloc.h>

namespace gw {

IdleTrim::IdleTrim(std::chrono::milliseconds quiet, Trim trim, QObject* parent)
    : QObject(parent), trim_(trim ? std::move(trim) : Trim(&IdleTrim::trimAllocator)) {
    timer_.setSingleShot(true);
    timer_.setInterval(quiet);
    connect(&timer_, &QTimer::timeout, this, [this] { trim_(); });
}

// Starting a running timer restarts it: with 2000 ms, calls at 0 and 1500 trim once, at 3500.
void IdleTrim::activity() { timer_.start(); }

void IdleTrim::trimAllocator() { malloc_trim(0); }

}  // namespace gw
