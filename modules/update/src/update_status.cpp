/*
 * Derives what the update banner shows from the current UpdateStatus, and tells failed checks from
 * other failures by the prefix of their error text.
 */
#include "kv/update/update_status.h"

namespace kv::update {

// The controller's finish_check_ puts one of these prefixes before its errors; download errors are
// stored without one.
bool is_check_failure(const StatusFailed& failed) {
  const std::string_view error = failed.error;
  return error.starts_with(kNetFailurePrefix) || error.starts_with(kParseFailurePrefix);
}

UpdateBannerModel make_banner_model(const UpdateStatus& status,
                                    const std::string& dismissed_version,
                                    std::function<void(const std::string&)> on_dismiss,
                                    std::function<void()> on_install) {
  // A status that is neither available nor downloading returns this model with only the callbacks
  // set.
  UpdateBannerModel model;
  model.on_dismiss = std::move(on_dismiss);
  model.on_install = std::move(on_install);
  if (const auto* available = std::get_if<StatusAvailable>(&status)) {
    model.version_text = to_string(available->version);
    // A dismissal hides just that one version; another version shows the banner again.
    model.visible = model.version_text != dismissed_version;
    model.kind = UpdateBannerKind::available;
    model.summary = available->release_notes_summary;
    model.release_notes_url = available->release_notes_url;
  } else if (const auto* downloading = std::get_if<StatusDownloading>(&status)) {
    model.visible = true;
    // A successful download leaves its status at fraction 1.0, which is how the finished state is
    // recognised here.
    model.kind = downloading->fraction >= 1.0f ? UpdateBannerKind::downloaded
                                               : UpdateBannerKind::downloading;
    model.version_text = to_string(downloading->version);
    model.release_notes_url = downloading->release_notes_url;
    model.fraction = downloading->fraction;
    model.bytes_received = downloading->bytes_received;
    model.total_bytes = downloading->total_bytes;
  }
  return model;
}

}  // namespace kv::update
