#pragma once

#include "platform/runtime.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zelvic::transfer {

// One background task slot. The lock is held only to read or replace the handle, never across
// a wait; dropping a handle leaves its task running.
class TaskSlot {
  public:
    std::optional<platform::TaskHandle> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(handle_, std::nullopt);
    }
    // Stores `handle`; answers what the slot held before.
    std::optional<platform::TaskHandle> replace(platform::TaskHandle handle) {
        std::lock_guard lock(mutex_);
        return std::exchange(handle_, std::move(handle));
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return !handle_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<platform::TaskHandle> handle_;
};

// The path of the file a share serves; empty while nothing is shared.
class ServedFile {
  public:
    void set(std::string path) {
        std::lock_guard lock(mutex_);
        path_ = std::move(path);
    }
    std::string take() {
        std::lock_guard lock(mutex_);
        return std::exchange(path_, {});
    }

  private:
    std::mutex mutex_;
    std::string path_;
};

// The export server's shared state: the running HTTP server and SSDP responder of the current
// share, and the file it serves. All empty at start.
struct AppState {
    std::shared_ptr<TaskSlot> server_handle = std::make_shared<TaskSlot>();
    std::shared_ptr<TaskSlot> msearch_handle = std::make_shared<TaskSlot>();
    std::shared_ptr<ServedFile> served_file = std::make_shared<ServedFile>();
};

}  // namespace zelvic::transfer
