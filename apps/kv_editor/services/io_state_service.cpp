/*
 * Keeps the console words, the live words and an output mask under one mutex and derives the
 * effective input and output words from them according to the source. Setters go through update_,
 * which compares the effective words before and after and notifies only on a difference. The
 * notification runs after the lock is released, through the dispatcher when there is one.
 */
#include "services/io_state_service.h"

#include <utility>

namespace kv::editor {
namespace {
constexpr std::uint32_t kMask = 0x3FFFF;
}

IoBits IoStateServiceImpl::effective_locked_() const {
  switch (source_) {
    case IoSource::console:
      // Console words are active-high, so they are inverted: manual outputs 0x1 with mask 0x2 give
      // 0x3FFFC.
      return {~console_inputs_ & kMask, ~(manual_outputs_ | output_mask_) & kMask};
    case IoSource::live:
      // Clearing a bit switches an active-low output on, so mask 0x2 turns live 0x3FFFF into
      // 0x3FFFD.
      return {live_inputs_, live_outputs_ & ~output_mask_ & kMask};
    default:
      return {kMask, kMask};
  }
}

template <class Change>
void IoStateServiceImpl::update_(Change&& change) {
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    const IoBits before = effective_locked_();
    change();
    moved = effective_locked_() != before;
  }
  // Emitted outside the lock: without a dispatcher subscribers run right here, and one calling
  // effective_bits() would lock the non-recursive mutex again.
  if (moved) emit_changed_on_editor_thread_();
}

void IoStateServiceImpl::emit_changed_on_editor_thread_() {
  if (!dispatcher_) {
    changed_.emit();
    return;
  }
  // The dispatcher runs the callable on the UI thread, where the service is also destroyed, so
  // the check and the emission cannot race with the destruction.
  dispatcher_([this, alive = std::weak_ptr<const bool>(alive_)] {
    if (alive.expired()) return;
    changed_.emit();
  });
}

IoBits IoStateServiceImpl::effective_bits() const {
  std::lock_guard lock(mutex_);
  return effective_locked_();
}

IoSource IoStateServiceImpl::source() const {
  std::lock_guard lock(mutex_);
  return source_;
}

void IoStateServiceImpl::set_source(IoSource source) {
  update_([&] { source_ = source; });
}

void IoStateServiceImpl::set_console_inputs(std::uint32_t word) {
  update_([&] { console_inputs_ = word & kMask; });
}

void IoStateServiceImpl::set_manual_outputs(std::uint32_t word) {
  update_([&] { manual_outputs_ = word & kMask; });
}

void IoStateServiceImpl::set_output_mask(std::uint32_t word) {
  update_([&] { output_mask_ = word & kMask; });
}

std::uint32_t IoStateServiceImpl::console_inputs() const {
  std::lock_guard lock(mutex_);
  return console_inputs_;
}

std::uint32_t IoStateServiceImpl::manual_outputs() const {
  std::lock_guard lock(mutex_);
  return manual_outputs_;
}

std::uint32_t IoStateServiceImpl::output_mask() const {
  std::lock_guard lock(mutex_);
  return output_mask_;
}

void IoStateServiceImpl::update_live_bits(std::uint64_t packed) {
  update_([&] {
    live_inputs_ = static_cast<std::uint32_t>(packed);
    live_outputs_ = static_cast<std::uint32_t>(packed >> 32);
  });
}

void IoStateServiceImpl::reset_to(IoSource source) {
  // One update_ for all the fields, so subscribers get at most one notification and no half-reset
  // state.
  update_([&] {
    source_ = source;
    console_inputs_ = 0;
    manual_outputs_ = 0;
    output_mask_ = 0;
    live_inputs_ = kMask;
    live_outputs_ = kMask;
  });
}

}  // namespace kv::editor
