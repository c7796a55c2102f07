// The tests run under a virtual display (xvfb-run) with a private D-Bus session. Every folder the engine or
// GLib writes to is moved into one temporary folder, made before anything reads the user's folders.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/moldura-gtk-tests-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    std::filesystem::path root = pattern;
    for (const char* folder : { "data", "cache", "config", "downloads", "runtime" })
        std::filesystem::create_directories(root / folder);
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    std::ofstream(root / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << (root / "downloads").string() << "\"\n";
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("MOLDURA_TEST_ROOT", root.c_str(), 1);
    // Neither the accessibility bus nor the GL shader cache is part of what is tested; web processes still
    // ending after the last test would write the cache into the removed folder.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);

    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return result;
}
