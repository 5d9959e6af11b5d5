#pragma once
// Which scene entities are selected, in the order they were selected; the first is the
// primary one. UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "services/signal.h"

namespace kv::editor {

// A selected entity's place: metres and radians.
struct SelectionPose {
  float x = 0.0F;
  float y = 0.0F;
  float rotation = 0.0F;

  friend bool operator==(const SelectionPose&, const SelectionPose&) = default;
};

class ISelectionService {
 public:
  virtual ~ISelectionService() = default;
  // Entity identifiers (the 32-bit entity widened), in selection order.
  virtual const std::vector<std::uint64_t>& selection() const = 0;
  virtual bool has_selection() const = 0;
  // The pose of the first selected entity; none without a selection, a resolver, or a kind
  // that knows the entity's pose.
  virtual std::optional<SelectionPose> primary_pose() const = 0;
  // Replaces the selection when it differs (order counts); duplicates are taken as given.
  virtual void set_selection(std::vector<std::uint64_t> ids) = 0;
  virtual void add(std::uint64_t id) = 0;
  // Erases the first occurrence only.
  virtual void remove(std::uint64_t id) = 0;
  virtual void clear() = 0;
  virtual Signal<>& changed() = 0;
};

class SelectionServiceImpl final : public ISelectionService {
 public:
  using PoseResolver = std::function<std::optional<SelectionPose>(std::uint64_t)>;

  explicit SelectionServiceImpl(PoseResolver resolver = {}) : resolver_(std::move(resolver)) {}

  const std::vector<std::uint64_t>& selection() const override { return ids_; }
  bool has_selection() const override { return !ids_.empty(); }
  std::optional<SelectionPose> primary_pose() const override;
  void set_selection(std::vector<std::uint64_t> ids) override;
  void add(std::uint64_t id) override;
  void remove(std::uint64_t id) override;
  void clear() override;
  Signal<>& changed() override { return changed_; }

 private:
  PoseResolver resolver_;
  std::vector<std::uint64_t> ids_;
  Signal<> changed_;
};

}  // namespace kv::editor
