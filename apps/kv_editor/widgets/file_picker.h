#pragma once
// The in-app file picker, for machines without a desktop file dialog: a folder listing with
// the chosen file type's files, a name field, and for saving a question before an existing file
// is replaced. The model is plain state; draw() shows it as a modal window of the GUI.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::editor {

struct FilePickerFilter {
  std::string name;
  std::string pattern;  // extension without its dot, or "*" for every file
};

class FilePicker {
 public:
  enum class Status { open, confirm_overwrite, accepted, cancelled };

  struct Entry {
    std::string name;
    bool is_folder = false;
  };

  // Starts in `start` when it is a folder, else in its parent folder with its file name as
  // the name (an empty or missing start: the working folder).
  FilePicker(std::string title, bool save, std::vector<FilePickerFilter> filters,
             const std::filesystem::path& start);

  const std::string& title() const { return title_; }
  bool save() const { return save_; }
  const std::filesystem::path& folder() const { return folder_; }
  // Folders first, then the files that pass the filter; each group sorted by name. Hidden
  // entries (a leading dot) are left out.
  const std::vector<Entry>& entries() const { return entries_; }
  const std::vector<FilePickerFilter>& filters() const { return filters_; }
  std::size_t filter() const { return filter_; }
  const std::string& name() const { return name_; }
  // Why the last accept did not finish ("" when it did or none was tried).
  const std::string& error() const { return error_; }
  Status status() const { return status_; }
  // The chosen file once accepted.
  const std::optional<std::filesystem::path>& result() const { return result_; }

  void open_folder(const std::filesystem::path& folder);
  void up() { open_folder(folder_.parent_path()); }
  void refresh();
  void set_filter(std::size_t index);
  void set_name(std::string name);
  // A folder is opened; a file's name goes to the name field.
  void choose(const Entry& entry);
  // Opening takes an existing file; saving takes the name (with the filter's extension added
  // when it has none) and asks first when the file exists.
  Status accept();
  // The answer to the replace question: yes accepts, no goes back to the listing.
  void confirm_overwrite(bool replace);
  void cancel();

  // Draws the picker for this frame and returns its status; Escape cancels. It opens centred
  // in the GUI's display and stays inside it with its buttons whole, whatever it shows.
  Status draw();

 private:
  std::filesystem::path target_() const;
  // The name as typed or chosen; a message about another name goes.
  void rename_(std::string_view name);
  // Where the next frame puts the window and how tall the listing is, from what this frame
  // drew (`drawn_height`, the window's height that holds it all).
  void fit_(float drawn_height, bool listing_drawn);

  std::string title_;
  bool save_;
  std::vector<FilePickerFilter> filters_;
  std::size_t filter_ = 0;
  std::filesystem::path folder_;
  std::vector<Entry> entries_;
  std::string name_;
  std::string error_;
  Status status_ = Status::open;
  std::optional<std::filesystem::path> pending_;  // the file the replace question is about
  std::optional<std::filesystem::path> result_;
  // The GUI's edit text for the name; it grows with what is typed, so a long path is held whole.
  std::string name_buffer_;
  bool name_buffer_stale_ = true;
  // Each listing read is a new one, though it may show the same names.
  std::uint64_t listing_ = 0;
  // Where the last left press in the picker fell: the listing shown and the entry, if any.
  struct Press {
    std::uint64_t listing = 0;
    std::optional<std::size_t> entry;
    friend bool operator==(const Press&, const Press&) = default;
  };
  std::optional<Press> last_press_;
  // The window's place and size for the next frame, when this one's did not fit.
  struct Placement {
    float x = 0.0F;
    float y = 0.0F;
    float width = 0.0F;
    float height = 0.0F;
  };
  std::optional<Placement> placement_;
  bool centre_ = true;  // the window has just opened: the next placement centres it
  float listing_height_;
};

}  // namespace kv::editor
