/*
 * Checks how a file name becomes a full path from two inputs shared by the whole process: the app
 * data folder and the environment. Tests set the folder, pin the variables with ScopedEnv and
 * compare the resulting path. Both inputs are put back by destructors, so the tests don't depend
 * on their order.
 */
#include <gtest/gtest.h>

#include "kv/core/app_data.h"
#include "test_support_temp_dir.h"

using kv::test::ScopedEnv;

namespace {

// Passing an empty folder brings back the default, so a folder set by one test cannot leak into
// the next.
struct FolderGuard {
  ~FolderGuard() { kv::core::set_app_data_folder({}); }
};

}  // namespace

TEST(AppDataPathTest, AbsoluteFolderIsUsedAsItIsWhateverTheEnvironment) {
  FolderGuard guard;
  ScopedEnv appdata("APPDATA", "/roam");
  kv::core::set_app_data_folder("/data");
  EXPECT_EQ(kv::core::app_data_path("x.json"), std::filesystem::path("/data/x.json"));
}

TEST(AppDataPathTest, RelativeFolderGoesUnderAppdataThenTheRoamingFolderThenTheWorkingDir) {
  FolderGuard guard;
  kv::core::set_app_data_folder("kv_editor");
  {
    ScopedEnv appdata("APPDATA", "/roam");
    EXPECT_EQ(kv::core::app_data_path("x.json"), std::filesystem::path("/roam/kv_editor/x.json"));
  }
  {
    // An empty APPDATA counts as unset, so the lookup moves on to XDG_CONFIG_HOME.
    ScopedEnv appdata("APPDATA", "");
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(kv::core::app_data_path("x.json"), std::filesystem::path("/xdg/kv_editor/x.json"));
  }
  {
    ScopedEnv appdata("APPDATA", nullptr);
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", "/home/user");
    EXPECT_EQ(kv::core::app_data_path("x.json"),
              std::filesystem::path("/home/user/.config/kv_editor/x.json"));
  }
  {
    ScopedEnv appdata("APPDATA", nullptr);
    // A relative XDG_CONFIG_HOME is skipped. With HOME unset too, the folder name turns into a
    // file name prefix in the working directory instead of a subfolder.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/ignored");
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(kv::core::app_data_path("zeva_server.json"),
              std::filesystem::path("kv_editor_zeva_server.json"));
  }
}

TEST(AppDataPathTest, EditorFolderNestsAndEmptyRestoresTheDefault) {
  FolderGuard guard;
  ScopedEnv appdata("APPDATA", "/roam");
  kv::core::set_app_data_folder("Orvane/LumaroStudio");
  EXPECT_EQ(kv::core::app_data_path("gateway.json"),
            std::filesystem::path("/roam/Orvane/LumaroStudio/gateway.json"));
  kv::core::set_app_data_folder({});
  EXPECT_EQ(kv::core::app_data_folder(), std::filesystem::path("kv_editor"));
}
