// A paste into the body of a dialog (a memo that wraps its lines), from 10 KB to 1 MB of text in lines
// of 70 characters: the text is filtered unit by unit, taken in one step and handed to the widget. The
// time should grow with the length, not faster (a 1 MB paste in well under a second). With DISPLAY
// set the form is shown on that display, so that the toolkit's widget takes the text too; else it
// runs on the headless backend.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "gui/Backend.h"
#include "gui/Controls.h"
#include "gui/Form.h"

namespace {

std::u16string Lines(std::size_t bytes) {
    std::u16string text;
    text.reserve(bytes);
    while (text.size() < bytes) {
        for (int i = 0; i < 70 && text.size() < bytes; ++i) text += static_cast<char16_t>(u'a' + (text.size() * 7) % 26);
        text += u"\r\n";
    }
    return text;
}

void PasteIntoAWrappingMemo(benchmark::State& state) {
    const std::u16string text = Lines(static_cast<std::size_t>(state.range(0)));
    gui::HeadlessBackend headless;
    const char* display = std::getenv("DISPLAY");
    gui::SetBackend(display != nullptr && *display != 0 ? nullptr : &headless);
    {
        gui::Form form(0);
        form.SetClientSize(500, 400);
        auto* memo = new gui::Memo;
        memo->SetParent(&form);
        memo->SetBounds(10, 10, 480, 380);
        form.Show();
        for (auto _ : state) {
            state.PauseTiming();
            memo->SetText(u"");
            form.GetBackend().ProcessEvents();
            state.ResumeTiming();
            memo->UserPaste(text);
            form.GetBackend().ProcessEvents();
        }
        if (memo->Text() != text) state.SkipWithError("the memo does not hold the pasted text");
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
        form.Hide();
    }
    gui::SetBackend(nullptr);
}
BENCHMARK(PasteIntoAWrappingMemo)
    ->Arg(10 << 10)
    ->Arg(40 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
