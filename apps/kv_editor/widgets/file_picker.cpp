#include "widgets/file_picker.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "kv/core/strings.h"
#include "ui/string_text_field.h"

namespace kv::editor {
namespace {

std::filesystem::path working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path("/") : cwd;
}

// The window's width when it opens, and the listing's height when the display has room for it;
// with less room the listing gives up rows, down to kFewestListingRows, and scrolls.
constexpr float kPickerWidth = 560.0F;
constexpr float kListingHeight = 280.0F;
constexpr float kFewestListingRows = 3.0F;

bool passes(const std::filesystem::path& file, const FilePickerFilter* filter) {
  if (filter == nullptr || filter->pattern == "*") return true;
  return kv::core::to_lower_ascii(file.extension().string()) ==
         "." + kv::core::to_lower_ascii(filter->pattern);
}

}  // namespace

FilePicker::FilePicker(std::string title, bool save, std::vector<FilePickerFilter> filters,
                       const std::filesystem::path& start)
    : title_(std::move(title)),
      save_(save),
      filters_(std::move(filters)),
      listing_height_(kListingHeight) {
  std::error_code ec;
  if (!start.empty() && std::filesystem::is_directory(start, ec)) {
    folder_ = start;
  } else if (!start.empty() && start.has_parent_path() &&
             std::filesystem::is_directory(start.parent_path(), ec)) {
    folder_ = start.parent_path();
    name_ = start.filename().string();
  } else {
    folder_ = working_folder();
    if (!start.empty()) name_ = start.filename().string();
  }
  folder_ = std::filesystem::absolute(folder_, ec).lexically_normal();
  refresh();
}

void FilePicker::open_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
    error_ = "Not a folder: " + folder.string();
    return;
  }
  folder_ = std::filesystem::absolute(folder, ec).lexically_normal();
  if (folder_.has_filename() == false && folder_ != folder_.root_path()) {
    folder_ = folder_.parent_path();
  }
  error_.clear();
  refresh();
}

void FilePicker::refresh() {
  ++listing_;
  entries_.clear();
  std::vector<Entry> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(
      folder_, std::filesystem::directory_options::skip_permission_denied, ec);
  if (ec) {
    error_ = "Cannot read folder: " + folder_.string();
    return;
  }
  const FilePickerFilter* filter = filter_ < filters_.size() ? &filters_[filter_] : nullptr;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) {
      entries_.push_back({name, true});
    } else if (passes(it->path(), filter)) {
      files.push_back({name, false});
    }
  }
  const auto by_name = [](const Entry& a, const Entry& b) { return a.name < b.name; };
  std::sort(entries_.begin(), entries_.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  entries_.insert(entries_.end(), files.begin(), files.end());
}

void FilePicker::set_filter(std::size_t index) {
  if (index >= filters_.size()) return;
  filter_ = index;
  refresh();
}

void FilePicker::set_name(std::string name) {
  rename_(name);
  name_buffer_stale_ = true;
}

void FilePicker::rename_(std::string_view name) {
  if (name == name_) return;
  error_.clear();
  name_.assign(name);
}

void FilePicker::choose(const Entry& entry) {
  if (entry.is_folder) {
    // Opened, it takes the message away; not, it gives its own.
    open_folder(folder_ / entry.name);
  } else {
    error_.clear();
    set_name(entry.name);
  }
}

std::filesystem::path FilePicker::target_() const {
  const std::filesystem::path typed(name_);
  return (typed.is_absolute() ? typed : folder_ / typed).lexically_normal();
}

FilePicker::Status FilePicker::accept() {
  if (status_ != Status::open) return status_;
  if (name_.empty()) {
    error_ = save_ ? "Type a file name." : "Choose a file.";
    return status_;
  }
  auto target = target_();
  std::error_code ec;
  if (std::filesystem::is_directory(target, ec)) {
    open_folder(target);
    set_name("");
    return status_;
  }
  if (!save_) {
    if (!std::filesystem::is_regular_file(target, ec)) {
      error_ = "No such file: " + name_;
      return status_;
    }
    result_ = std::move(target);
    status_ = Status::accepted;
    return status_;
  }
  const FilePickerFilter* filter = filter_ < filters_.size() ? &filters_[filter_] : nullptr;
  if (filter != nullptr && filter->pattern != "*" && !target.has_extension()) {
    target += "." + filter->pattern;
  }
  if (!std::filesystem::is_directory(target.parent_path(), ec)) {
    error_ = "No such folder: " + target.parent_path().string();
    return status_;
  }
  if (std::filesystem::exists(target, ec)) {
    pending_ = std::move(target);
    status_ = Status::confirm_overwrite;
    return status_;
  }
  result_ = std::move(target);
  status_ = Status::accepted;
  return status_;
}

void FilePicker::confirm_overwrite(bool replace) {
  if (status_ != Status::confirm_overwrite) return;
  if (replace) {
    result_ = std::move(pending_);
    status_ = Status::accepted;
  } else {
    status_ = Status::open;
  }
  pending_.reset();
}

void FilePicker::cancel() {
  if (status_ == Status::accepted) return;
  pending_.reset();
  result_.reset();
  status_ = Status::cancelled;
}

FilePicker::Status FilePicker::draw() {
  if (status_ == Status::accepted || status_ == Status::cancelled) return status_;
  const std::string popup =
      title_.empty() ? std::string("Choose a file##kv_file_picker") : title_ + "##kv_file_picker";
  if (!ImGui::IsPopupOpen(popup.c_str())) {
    ImGui::OpenPopup(popup.c_str());
    // Not where a picker of this title last stood: that may lie outside a window made smaller
    // since.
    centre_ = true;
    placement_.reset();
  }
  if (placement_) {
    ImGui::SetNextWindowPos(ImVec2(placement_->x, placement_->y));
    ImGui::SetNextWindowSize(ImVec2(placement_->width, placement_->height));
    placement_.reset();
  } else {
    // The GUI lays a popup out unseen in its first frame; the placement then centres it.
    ImGui::SetNextWindowSize(ImVec2(kPickerWidth, 0.0F), ImGuiCond_Appearing);
  }
  if (!ImGui::BeginPopupModal(popup.c_str(), nullptr, ImGuiWindowFlags_NoSavedSettings)) {
    return status_;
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) cancel();
  const bool pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  std::optional<Press> press;
  if (pressed) press = Press{listing_, std::nullopt};

  if (status_ == Status::confirm_overwrite) {
    ImGui::TextWrapped("%s already exists. Replace it?", pending_ ? pending_->c_str() : "");
    if (ImGui::Button("Replace")) confirm_overwrite(true);
    ImGui::SameLine();
    if (ImGui::Button("Keep")) confirm_overwrite(false);
  } else if (status_ == Status::open) {
    if (ImGui::Button("Up")) up();
    ImGui::SameLine();
    ImGui::TextUnformatted(folder_.c_str());

    std::optional<Entry> chosen;
    bool double_clicked = false;
    if (ImGui::BeginChild("##kv_file_picker_entries", ImVec2(0.0F, listing_height_), true)) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        const std::string label = entry.is_folder ? entry.name + "/" : entry.name;
        const bool selected = !entry.is_folder && entry.name == name_;
        if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
          chosen = entry;
          double_clicked = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
        }
        // Where it fell, whichever widget held the pointer then (the name field being edited).
        if (press && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
          press->entry = i;
        }
      }
    }
    ImGui::EndChild();
    // Folders open on one click; a file is taken on a double click, when both presses fell on
    // it in this listing. The second press of a double click whose first opened a folder (or
    // went up) falls on whatever the new listing shows there: it does nothing. A quick press on
    // another entry of the same listing is a click of its own.
    if (chosen) {
      const bool same_listing = last_press_ && last_press_->listing == listing_;
      if (!double_clicked || (same_listing && last_press_ == press)) {
        choose(*chosen);
        if (double_clicked && !chosen->is_folder) accept();
      } else if (same_listing) {
        choose(*chosen);
      }
    }

    if (name_buffer_stale_) {
      name_buffer_ = name_;
      name_buffer_stale_ = false;
    }
    const bool entered =
        ui::string_text_field("File name", name_buffer_, ImGuiInputTextFlags_EnterReturnsTrue);
    rename_(name_buffer_);
    if (entered) accept();

    if (!filters_.empty()) {
      const char* preview = filters_[std::min(filter_, filters_.size() - 1)].name.c_str();
      if (ImGui::BeginCombo("Type", preview)) {
        for (std::size_t i = 0; i < filters_.size(); ++i) {
          if (ImGui::Selectable(filters_[i].name.c_str(), i == filter_)) set_filter(i);
        }
        ImGui::EndCombo();
      }
    }
    if (!error_.empty()) {
      // Wrapped: a message may carry a whole path.
      ImGui::PushTextWrapPos(0.0F);
      ImGui::TextUnformatted(error_.c_str());
      ImGui::PopTextWrapPos();
    }
    if (ImGui::Button(save_ ? "Save" : "Open")) accept();
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) cancel();
  }
  // The cursor stands one spacing below the last row; the padding closes the window under it.
  const ImGuiStyle& style = ImGui::GetStyle();
  fit_(ImGui::GetCursorPosY() - style.ItemSpacing.y + style.WindowPadding.y,
       status_ == Status::open);
  if (status_ == Status::accepted || status_ == Status::cancelled) ImGui::CloseCurrentPopup();
  if (pressed) last_press_ = press;
  ImGui::EndPopup();
  return status_;
}

void FilePicker::fit_(float drawn_height, bool listing_drawn) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImGuiViewport* display = ImGui::GetMainViewport();
  const ImVec2 margin = style.DisplaySafeAreaPadding;
  const ImVec2 room(std::max(display->Size.x - 2.0F * margin.x, 0.0F),
                    std::max(display->Size.y - 2.0F * margin.y, 0.0F));
  float needed = drawn_height;
  if (listing_drawn) {
    // The listing gives up rows before anything under it leaves the display (a message under
    // the name field, a long path wrapped over several lines), and takes them back once there
    // is room again.
    const float fewest = std::min(
        kFewestListingRows * ImGui::GetTextLineHeightWithSpacing() + 2.0F * style.WindowPadding.y,
        kListingHeight);
    const float listing =
        std::clamp(listing_height_ + room.y - drawn_height, fewest, kListingHeight);
    needed += listing - listing_height_;
    listing_height_ = listing;
  }
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  // Grown to hold what it draws, never beyond the display; a user's larger size stays while it
  // is open. It opens as large as what it draws, not as a picker of its title last was.
  const float held = centre_ ? 0.0F : size.y;
  Placement next{pos.x, pos.y, std::min(centre_ ? kPickerWidth : size.x, room.x),
                 std::min(std::max(held, std::ceil(needed)), room.y)};
  if (centre_) {
    next.x = display->Pos.x + (display->Size.x - next.width) * 0.5F;
    next.y = display->Pos.y + (display->Size.y - next.height) * 0.5F;
    centre_ = false;
  }
  // Back inside the display: up first when its bottom passed the display's.
  const auto inside = [](float at, float length, float start, float extent, float edge) {
    return std::floor(std::max(start + edge, std::min(at, start + extent - edge - length)));
  };
  next.x = inside(next.x, next.width, display->Pos.x, display->Size.x, margin.x);
  next.y = inside(next.y, next.height, display->Pos.y, display->Size.y, margin.y);
  const auto moved = [](float a, float b) { return std::abs(a - b) >= 0.5F; };
  if (moved(next.x, pos.x) || moved(next.y, pos.y) || moved(next.width, size.x) ||
      moved(next.height, size.y)) {
    placement_ = next;
  }
}

}  // namespace kv::editor
