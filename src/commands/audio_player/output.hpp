#pragma once

// The audio output layer: one device stream with one player, a queue of sources played back to
// back. Two threads: the decode thread runs ahead of the device, filling a buffer for each
// queued source; the output thread mixes from those buffers and writes to the device, so it
// never waits on disk or network.

#include "commands/audio_player/format.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvic::player {

// Interleaved 32-bit float frames, pulled one chunk at a time by the decode thread.
class SampleSource {
  public:
    virtual ~SampleSource() = default;
    virtual AudioFormat format() const = 0;
    // Appends up to `max_frames` frames to `out`; 0 means the end. A throw also ends the source.
    virtual std::size_t read(std::vector<float>& out, std::size_t max_frames) = 0;
    // Moves to `position` from the start; a position past the end ends the source.
    // Throws std::runtime_error with the reason when it cannot.
    virtual void seek(std::chrono::nanoseconds position) = 0;
    // False while a read would wait on the network for bytes that have not arrived: the decode
    // thread then turns to other sources until the wake-up of set_wake() comes.
    virtual bool ready() { return true; }
    // `wake` may be called from any thread once a source that was not ready may have become so.
    virtual void set_wake(std::function<void()> wake) { (void)wake; }
    // The source is being dropped. Called from any thread, also while a read is under way on
    // the decode thread: that read ends soon instead of waiting on the network.
    virtual void abandon() {}
};

// What the output thread writes to.
class OutputDevice {
  public:
    virtual ~OutputDevice() = default;
    // Frames taken, or a negative errno-style code.
    virtual long write(const float* frames, std::size_t count) = 0;
    // After an underrun, suspend or interruption: 0 when the device works again.
    virtual int recover(int code) = 0;
    virtual std::size_t period_frames() const = 0;
    // Asked after each write: true when the device keeps real time by itself (a sound card);
    // false for one that swallows everything at once, which the output thread then paces.
    virtual bool paced() = 0;
};

// Opens a device in device_format; throws std::runtime_error with a text for the user.
using DeviceOpener = std::function<std::unique_ptr<OutputDevice>()>;

// The system's default ALSA device.
DeviceOpener default_device_opener();

struct SeekRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class OutputCore;

// The queue of sources on the stream. All operations are thread-safe and return at once,
// except seek, which waits for the decode thread.
class OutputPlayer {
  public:
    explicit OutputPlayer(std::shared_ptr<OutputCore> core) : core_(std::move(core)) {}

    // Sources appended and not yet finished, the sounding one included.
    std::size_t length() const;
    // Sounds once every source before it has finished; at once on an empty, unpaused player.
    void append(std::unique_ptr<SampleSource> source);
    // Drops every source at once; nothing of them is mixed after this returns.
    void stop();
    // stop, then append, then pause or resume: one step, so nothing sounds in between.
    void replace(std::unique_ptr<SampleSource> source, bool paused);
    void pause();
    void resume();
    bool is_paused() const;
    // Factor applied to every sample mixed from now on.
    void set_volume(float factor);
    float volume() const;
    // Moves the sounding source to `position`. An empty player has nothing to move and succeeds.
    // Throws SeekRefused with the source's reason, or "timeout" when the move did not begin in
    // time (it is then cancelled); one that began is waited for, so the answer tells the truth.
    void seek(std::chrono::nanoseconds position, std::chrono::milliseconds timeout);

  private:
    std::shared_ptr<OutputCore> core_;
};

class OutputStream {
  public:
    // Opens the device and starts both threads. `on_source_end` is called on the output thread
    // (it must not block) each time one or more sources finished playing.
    // Throws std::runtime_error with the device's failure text.
    static std::shared_ptr<OutputStream> open(const DeviceOpener& opener,
                                              std::function<void()> on_source_end);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    std::shared_ptr<OutputPlayer> player() const { return player_; }

  private:
    OutputStream() = default;
    std::shared_ptr<OutputCore> core_;
    std::shared_ptr<OutputPlayer> player_;
};

}  // namespace zelvic::player
