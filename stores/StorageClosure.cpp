#include "stores/StorageClosure.h"

#include <atomic>

namespace gw {

namespace {
std::atomic<bool> closed{false};
}  // namespace

void StorageClosure::closeForRemoval() {
    closed.store(true);
}

bool StorageClosure::isClosed() {
    return closed.load();
}

void StorageClosure::resetForTesting() {
    closed.store(false);
}

}  // namespace gw
