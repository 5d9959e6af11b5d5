#include "widgets/file_picker.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "kv/core/strings.h"

namespace kv::editor {
namespace {

std::filesystem::path working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path("/") : cwd;
}

bool passes(const std::filesystem::path& file, const FilePickerFilter* filter) {
  if (filter == nullptr || filter->pattern == "*") return true;
  return kv::core::to_lower_ascii(file.extension().string()) ==
         "." + kv::core::to_lower_ascii(filter->pattern);
}

}  // namespace

FilePicker::FilePicker(std::string title, bool save, std::vector<FilePickerFilter> filters,
                       const std::filesystem::path& start)
    : title_(std::move(title)), save_(save), filters_(std::move(filters)) {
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
  name_ = std::move(name);
  name_buffer_stale_ = true;
}

void FilePicker::choose(const Entry& entry) {
  if (entry.is_folder) {
    open_folder(folder_ / entry.name);
  } else {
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
  if (!ImGui::IsPopupOpen(popup.c_str())) ImGui::OpenPopup(popup.c_str());
  if (refit_width_) {
    // The last frame drew past the window's bottom (a message under the name field pushes the
    // buttons down, a long path wraps over several lines): the height fits the contents again,
    // the width stays.
    ImGui::SetNextWindowSize(ImVec2(*refit_width_, 0.0F));
    refit_width_.reset();
  } else {
    ImGui::SetNextWindowSize(ImVec2(560, 0), ImGuiCond_Appearing);
  }
  if (!ImGui::BeginPopupModal(popup.c_str(), nullptr, ImGuiWindowFlags_NoSavedSettings)) {
    return status_;
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) cancel();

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
    if (ImGui::BeginChild("##kv_file_picker_entries", ImVec2(0, 280), true)) {
      for (const auto& entry : entries_) {
        const std::string label = entry.is_folder ? entry.name + "/" : entry.name;
        const bool selected = !entry.is_folder && entry.name == name_;
        if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
          chosen = entry;
          double_clicked = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
        }
      }
    }
    ImGui::EndChild();
    // Folders open on one click; a file is taken on a double click.
    if (chosen) {
      choose(*chosen);
      if (double_clicked && !chosen->is_folder) accept();
    }

    if (name_buffer_stale_) {
      const auto n = std::min(name_.size(), name_buffer_.size() - 1);
      std::memcpy(name_buffer_.data(), name_.data(), n);
      name_buffer_[n] = '\0';
      name_buffer_stale_ = false;
    }
    if (ImGui::InputText("File name", name_buffer_.data(), name_buffer_.size(),
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
      name_ = name_buffer_.data();
      accept();
    } else {
      name_ = name_buffer_.data();
    }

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
  const float drawn_height = ImGui::GetCursorPosY() - style.ItemSpacing.y + style.WindowPadding.y;
  if (drawn_height > ImGui::GetWindowHeight()) refit_width_ = ImGui::GetWindowWidth();
  if (status_ == Status::accepted || status_ == Status::cancelled) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return status_;
}

}  // namespace kv::editor
