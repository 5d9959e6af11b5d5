#include "kv/simulation/transform_stage.h"

#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/core/thread_priority.h"

namespace kv::simulation {

TransformStage::TransformStage() : TransformStage(std::make_shared<core::SteadyTimeSource>()) {}

TransformStage::TransformStage(std::shared_ptr<const core::TimeSource> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<core::SteadyTimeSource>()) {
  subscription_ =
      input_.subscribe(1, [this](const devices::ScanFrame& frame) { return pass_through_(frame); });
}

TransformStage::~TransformStage() {
  try {
    stop();
  } catch (const std::system_error&) {
    // Destroyed by its own worker: nothing can be joined from here.
  }
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();
    } else {
      worker_.join();
    }
  }
}

void TransformStage::start() {
  if (stopped_ || running_.exchange(true)) {
    return;
  }
  worker_ = std::thread([this] { run_(); });
}

void TransformStage::stop() {
  if (!running_.exchange(false)) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    interrupt_chains_locked_();
  }
  subscription_.close();
  if (!worker_.joinable()) {
    return;
  }
  // Refused before any join is attempted: the worker ends on its own once the queue is empty,
  // and the owner's destructor joins it.
  if (worker_.get_id() == std::this_thread::get_id()) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  }
  worker_.join();
}

void TransformStage::install_chain(Chain chain) {
  Chain replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(pending_, std::move(chain));
    has_pending_ = true;
    // A chain that arrives after the stop may still meet the last queued frame.
    if (stopped_) interrupt_chains_locked_();
  }
  // A chain nobody adopted goes here, outside the lock.
}

void TransformStage::interrupt_chains_locked_() {
  for (const Chain* chain : {&chain_, &pending_}) {
    for (const auto& transformer : *chain) {
      if (auto* interruptible = dynamic_cast<IInterruptible*>(transformer.get())) {
        interruptible->interrupt();
      }
    }
  }
}

std::vector<LuaStatus> TransformStage::lua_statuses() const {
  std::vector<LuaStatus> statuses;
  std::lock_guard lock(mutex_);
  const Chain& chain = has_pending_ ? pending_ : chain_;
  for (std::size_t index = 0; index < chain.size(); ++index) {
    const auto* probe = dynamic_cast<const ILuaStatusProbe*>(chain[index].get());
    if (probe == nullptr) {
      continue;
    }
    statuses.push_back(LuaStatus{index, probe->failure_count(), probe->last_error(), probe->info(),
                                 probe->last_apply_us()});
  }
  return statuses;
}

bool TransformStage::pass_through_(const devices::ScanFrame& frame) {
  Chain replaced;
  {
    std::lock_guard lock(mutex_);
    const Chain& chain = has_pending_ ? pending_ : chain_;
    // Before the start and after the stop the worker's queue decides, as for any frame.
    if (!running_.load() || stopped_.load() || !chain.empty() ||
        done_sequence_ != queued_sequence_) {
      queued_sequence_ = frame.frame_sequence;
      return false;
    }
    // The worker is idle and touches the chain only for a frame: the empty chain is adopted
    // here, so that the worker does not run the old one on the next frame it gets.
    if (has_pending_) {
      replaced = std::exchange(chain_, std::move(pending_));
      pending_.clear();
      has_pending_ = false;
    }
  }
  replaced.clear();
  guard_.run([&] {
    if (output_ != nullptr) output_->publish(frame);
  });
  return true;
}

void TransformStage::run_() {
  kv::core::favour_timely_thread();
  devices::ScanFrame frame;
  while (subscription_.pop(frame)) {
    const std::uint64_t sequence = frame.frame_sequence;
    guard_.run([&] {
      Chain replaced;
      {
        std::lock_guard lock(mutex_);
        if (has_pending_) {
          replaced = std::exchange(chain_, std::move(pending_));
          pending_.clear();
          has_pending_ = false;
        }
      }
      replaced.clear();
      apply_chain_(frame);
      if (output_ != nullptr) {
        output_->publish(std::move(frame));
      }
    });
    {
      std::lock_guard lock(mutex_);
      done_sequence_ = sequence;
    }
    frame = devices::ScanFrame{};
  }
}

void TransformStage::apply_chain_(devices::ScanFrame& frame) {
  for (std::size_t index = 0; index < chain_.size(); ++index) {
    ITransformer& transformer = *chain_[index];
    // One faulty stage must not end the worker: every consumer downstream would stall.
    try {
      transformer.apply(frame);
    } catch (const std::exception& error) {
      report_failure_(index, transformer, error.what());
    } catch (...) {
      report_failure_(index, transformer, "unknown exception");
    }
  }
}

void TransformStage::report_failure_(std::size_t index, const ITransformer& transformer,
                                     const char* what) {
  const std::int64_t now = clock_->now();
  if (failure_reported_ && now - last_failure_report_ns_ < kFailureReportIntervalNs) {
    ++unreported_failures_;
    return;
  }
  const std::string type = core::escape_for_log(transformer.type_name());
  const std::string message = core::escape_for_log(what);
  if (unreported_failures_ == 0) {
    core::logger()->warn("transformer '{}' at chain index {} threw: {}; frame passed on", type,
                         index, message);
  } else {
    core::logger()->warn(
        "transformer '{}' at chain index {} threw: {}; frame passed on "
        "({} more failures since the last report)",
        type, index, message, unreported_failures_);
  }
  failure_reported_ = true;
  last_failure_report_ns_ = now;
  unreported_failures_ = 0;
}

}  // namespace kv::simulation
