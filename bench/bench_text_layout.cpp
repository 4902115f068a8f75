// What showing a text costs against its length: a label of many lines, 300
// points wide, is given the text, measured and drawn (what a tap that sets
// the text waits for). Two texts per length: one unbroken word (the hostile
// case) and ordinary words. The anchor, measured in the same run, is Pango
// alone laying out the same length of ordinary words at the same width.
// "word_ms" and "words_ms" are the label's times, "word_to_pango" and
// "words_to_pango" their ratios to the anchor; for a text past what a
// label lays out the label's time stays flat while Pango's grows.

#include "BenchSupport.h"

#include "platform/ui/ImageContext.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextLayout.h"

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace quoravel::platform::ui;
using Steady = std::chrono::steady_clock;

constexpr double width = 300;

std::string words(std::size_t length) {
    static const char* const pieces[] = {"setwave ", "the ", "tracklist ", "of ", "a ", "night ", "mix "};
    std::string text;
    for (std::size_t i = 0; text.size() < length; ++i)
        text += pieces[i % 7];
    text.resize(length);
    return text;
}

double millisecondsSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Sets, measures and draws the text in a fresh label.
double showInLabel(const std::string& text) {
    auto canvas = ImageContext::begin({width, 600}, Opaque::Yes, 2);
    auto start = Steady::now();
    auto label = Label::create({0, 0, width, 600});
    label->setNumberOfLines(0);
    label->setText(text);
    benchmark::DoNotOptimize(label->sizeThatFits({width, 0}));
    label->draw(canvas->context(), label->bounds());
    return millisecondsSince(start);
}

double pangoAlone(const std::string& text) {
    auto start = Steady::now();
    PangoLayout* layout = pango_layout_new(TextLayout::pangoContext());
    PangoFontDescription* font = Font::systemFont(17).pangoDescription();
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    int w = 0, h = 0;
    pango_layout_get_size(layout, &w, &h);
    benchmark::DoNotOptimize(h);
    pango_font_description_free(font);
    g_object_unref(layout);
    return millisecondsSince(start);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_ShowTextAgainstLength(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::string word(length, 'w');
    const std::string ordinary = words(length);
    const int passes = quoravel::bench::smoke() ? 1 : 3;
    pangoAlone("warm up");
    showInLabel("warm up");
    double wordMs = 0, wordsMs = 0, pangoMs = 0;
    for (auto _ : state) {
        std::vector<double> a, b, c;
        auto begin = Steady::now();
        for (int i = 0; i < passes; ++i) {
            a.push_back(showInLabel(word));
            b.push_back(showInLabel(ordinary));
            c.push_back(pangoAlone(ordinary));
        }
        state.SetIterationTime(std::chrono::duration<double>(Steady::now() - begin).count());
        wordMs = median(a);
        wordsMs = median(b);
        pangoMs = median(c);
    }
    state.counters["characters"] = static_cast<double>(length);
    state.counters["word_ms"] = wordMs;
    state.counters["words_ms"] = wordsMs;
    state.counters["pango_words_ms"] = pangoMs;
    state.counters["word_to_pango"] = wordMs / std::max(1e-6, pangoMs);
    state.counters["words_to_pango"] = wordsMs / std::max(1e-6, pangoMs);
}

void lengths(benchmark::internal::Benchmark* b) {
    if (quoravel::bench::smoke()) {
        b->Arg(2000)->Arg(20000);
        return;
    }
    for (int length : {1000, 5000, 10000, 20000, 50000, 100000, 200000})
        b->Arg(length);
}

} // namespace

BENCHMARK(BM_ShowTextAgainstLength)->Apply(lengths)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
