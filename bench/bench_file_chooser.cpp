// The file chooser opening a folder of 200,000 files (the user waits for this): every name read,
// sorted and handed to the list. The target is under a second. With DISPLAY set the chooser is shown
// on that display, so that the toolkit's list is filled too; else it runs on the headless backend.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gui/Backend.h"
#include "gui/FileChooser.h"

namespace {

constexpr int kNames = 200000;

void FileChooserOpensALargeFolder(benchmark::State& state) {
    char pattern[] = "/tmp/dovrane-bench-chooser-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    for (int i = 0; i < kNames; ++i) {
        std::string path = folder + "/f" + std::to_string(1000000 + (i * 7919) % kNames);
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) ::close(fd);
    }
    gui::HeadlessBackend headless;
    const char* display = std::getenv("DISPLAY");
    gui::SetBackend(display != nullptr && *display != 0 ? nullptr : &headless);
    {
        gui::FileChooser chooser(gui::FileChooserKind::Open, 0);
        chooser.Show();
        const std::u16string wide(folder.begin(), folder.end());
        for (auto _ : state) {
            chooser.ShowFolder(u"/");
            chooser.ShowFolder(wide);
            chooser.GetBackend().ProcessEvents();
            benchmark::DoNotOptimize(chooser.Entries().size());
        }
        if (chooser.Entries().size() != kNames + 1) state.SkipWithError("not every name was listed");
    }
    gui::SetBackend(nullptr);
    std::filesystem::remove_all(folder);
}
BENCHMARK(FileChooserOpensALargeFolder)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
BENCHMARK_MAIN();
