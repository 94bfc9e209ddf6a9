// Text recognition for the on-device analysis: Tesseract (German and English,
// no dictionaries), keeping only words it reads with confidence.
#include "kit/ai/OnDeviceParts.hpp"

#include <memory>
#include <mutex>

#include <omp.h>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "kit/ai/OnDevice.hpp"
#include "kit/base/Text.hpp"

namespace kestrava::OnDevice::detail {
namespace {

// Photo textures (foliage, gravel, fabric) come back as words of low
// confidence; real print and screen text scores well above this.
constexpr float kMinWordConfidence = 70.0f;

using TessEngine = std::unique_ptr<tesseract::TessBaseAPI>;

TessEngine startEngine(const std::string& tessdata, const std::string& languages) {
    // Tesseract splits its network over OpenMP teams that meet at a barrier
    // for every step; next to the scan's own workers a busy machine then
    // stalls those barriers and one page takes many seconds instead of a
    // fraction of one. One thread per recognition keeps the cost steady.
    static std::once_flag once;
    std::call_once(once, [] { omp_set_max_active_levels(0); });
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Dictionaries are load-time settings; without them words are read as
    // they look, not corrected towards a word list.
    const std::vector<std::string> names{"load_system_dawg", "load_freq_dawg", "debug_file"};
    const std::vector<std::string> values{"0", "0", "/dev/null"};
    if (api->Init(tessdata.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                  false) != 0)
        return nullptr;
    api->SetPageSegMode(tesseract::PSM_AUTO);
    return api;
}

// A TessBaseAPI is not safe to share, and starting one costs a good part of a
// second, so each thread keeps its own.
tesseract::TessBaseAPI& engineForThisThread() {
    thread_local TessEngine engine = startEngine(installedTessdata(), "deu+eng");
    if (!engine)
        throw IntelligenceError::invalidResponse(
            "Die Texterkennung ist nicht verfügbar (Tesseract-Sprachdaten deu und eng fehlen in " +
            installedTessdata().string() + ").");
    return *engine;
}

// Lone marks and single characters are what textures mostly yield; a word
// needs two letters or digits to count.
bool looksLikeWord(std::string_view word) {
    return Text::alphanumericCount(word) >= 2;
}

void finishLine(std::string& line, std::vector<std::string>& lines) {
    if (!line.empty())
        lines.push_back(std::move(line));
    line.clear();
}

} // namespace

std::filesystem::path installedTessdata() {
    return KESTRAVA_TESSDATA_DIR;
}

bool textDataLoads(const std::filesystem::path& tessdata, const std::string& language) {
    return startEngine(tessdata, language) != nullptr;
}

std::vector<std::string> recognizeText(const Raster& grey) {
    tesseract::TessBaseAPI& api = engineForThisThread();
    api.SetImage(grey.bytes.data(), grey.width, grey.height, 1, grey.width);
    // Previews carry no resolution; a screen-like value keeps Tesseract quiet.
    api.SetSourceResolution(96);
    std::vector<std::string> lines;
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        return lines;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    std::string line;
    if (it) {
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
                finishLine(line, lines);
            std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
            if (!word || it->Confidence(tesseract::RIL_WORD) < kMinWordConfidence)
                continue;
            const std::string text = Text::trim(word.get());
            if (text.empty() || !looksLikeWord(text))
                continue;
            if (!line.empty())
                line += ' ';
            line += text;
        } while (it->Next(tesseract::RIL_WORD));
    }
    finishLine(line, lines);
    api.Clear();
    return lines;
}

} // namespace kestrava::OnDevice::detail
