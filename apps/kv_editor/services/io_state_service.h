#pragma once
// Where the emulated scanner's 18 inputs and 18 outputs come from and what they are. Setters may
// be called from any thread; `changed` is emitted on the UI thread through the dispatcher.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "services/signal.h"

namespace kv::editor {

enum class IoSource : std::uint8_t { console = 0, live = 1, none = 2 };

// Effective words are active-low (0x3FFFF: every channel off).
struct IoBits {
  std::uint32_t inputs = 0x3FFFF;
  std::uint32_t outputs = 0x3FFFF;
  friend bool operator==(const IoBits&, const IoBits&) = default;
};

class IIoStateService {
 public:
  virtual ~IIoStateService() = default;
  virtual IoBits effective_bits() const = 0;
  virtual IoSource source() const = 0;
  virtual void set_source(IoSource source) = 0;
  virtual void set_console_inputs(std::uint32_t word) = 0;
  virtual void set_manual_outputs(std::uint32_t word) = 0;
  virtual void set_output_mask(std::uint32_t word) = 0;
  virtual std::uint32_t console_inputs() const = 0;
  virtual std::uint32_t manual_outputs() const = 0;
  virtual std::uint32_t output_mask() const = 0;
  // Inputs in the low 32 bits, outputs in the high 32 bits, as the device sent them.
  virtual void update_live_bits(std::uint64_t packed) = 0;
  virtual void reset() = 0;
  virtual void reset_to(IoSource source) = 0;
  virtual Signal<>& changed() = 0;
};

class IoStateServiceImpl final : public IIoStateService {
 public:
  // Runs the callable later on the UI thread; empty: `changed` is emitted on the caller's thread.
  using Dispatcher = std::function<void(std::function<void()>)>;

  explicit IoStateServiceImpl(Dispatcher dispatcher = {}) : dispatcher_(std::move(dispatcher)) {}
  IoStateServiceImpl(const IoStateServiceImpl&) = delete;
  IoStateServiceImpl& operator=(const IoStateServiceImpl&) = delete;

  IoBits effective_bits() const override;
  IoSource source() const override;
  void set_source(IoSource source) override;
  void set_console_inputs(std::uint32_t word) override;
  void set_manual_outputs(std::uint32_t word) override;
  void set_output_mask(std::uint32_t word) override;
  std::uint32_t console_inputs() const override;
  std::uint32_t manual_outputs() const override;
  std::uint32_t output_mask() const override;
  void update_live_bits(std::uint64_t packed) override;
  void reset() override { reset_to(IoSource::none); }
  void reset_to(IoSource source) override;
  Signal<>& changed() override { return changed_; }

 private:
  IoBits effective_locked_() const;
  // Applies the change under the mutex and notifies when the effective words moved.
  template <class Change>
  void update_(Change&& change);
  void emit_changed_on_editor_thread_();

  mutable std::mutex mutex_;
  IoSource source_ = IoSource::none;
  std::uint32_t console_inputs_ = 0;
  std::uint32_t manual_outputs_ = 0;
  std::uint32_t output_mask_ = 0;
  std::uint32_t live_inputs_ = 0x3FFFF;
  std::uint32_t live_outputs_ = 0x3FFFF;
  Signal<> changed_;
  Dispatcher dispatcher_;
  // Posted emissions hold it weakly: one that runs after the service is gone does nothing.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace kv::editor
