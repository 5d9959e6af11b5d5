#pragma once
// What the docked layout draws in a panel leaf. UI thread only.

#include <string>
#include <string_view>

namespace kv::editor::ui {

class IPanel {
 public:
  virtual ~IPanel() = default;
  virtual std::string_view id() const = 0;
  virtual std::string_view title() const = 0;
  // UTF-8, may be empty.
  virtual std::string_view icon() const = 0;
  virtual void draw_header() = 0;
  virtual void draw_body() = 0;
  // A panel that is not visible is not drawn and its layout leaf collapses.
  virtual bool is_visible() const = 0;
  // Extra GUI window flags for the panel window, and the flags of its body child window.
  virtual int window_flags() const = 0;
  virtual int body_flags() const = 0;
  // Below this content width the panel window scrolls sideways.
  virtual float min_width() const = 0;

  // "<title>##<id>", rebuilt only when the id or the title changed since the last call.
  const std::string& window_label() {
    if (label_.empty() || label_id_ != id() || label_title_ != title()) {
      label_id_ = std::string(id());
      label_title_ = std::string(title());
      label_ = label_title_ + "##" + label_id_;
    }
    return label_;
  }

 private:
  std::string label_id_;
  std::string label_title_;
  std::string label_;
};

}  // namespace kv::editor::ui
