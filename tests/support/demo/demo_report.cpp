#include "demo_report.h"

#include <algorithm>

#include <windows.h>

#include <fmt/format.h>

#include "test_support.h"

namespace zempa::demo {

namespace {

// Which placed files hold exactly these bytes (a read names the file the game asked for).
std::string Origin(const std::string& content, const std::string& requested, const std::vector<PlacedFile>& placed) {
    std::string found;
    for (const PlacedFile& file : placed) {
        if (file.Content != content) continue;
        if (!found.empty()) found += ", ";
        found += file.Where;
        if (file.Name != requested) found += " (" + file.Name + ")";
    }
    return found.empty() ? "nowhere the demo put it" : found;
}

std::string ErrorText(const std::string& code) {
    if (code == "2") return "not found (error 2)";
    if (code == "3") return "path not found (error 3)";
    return "error " + code;
}

void DescribeRead(const test::GameEvent& event, const std::vector<PlacedFile>& placed, std::vector<std::string>& out) {
    const std::string how = event.Name == "read" ? "CreateFileW+ReadFile" : event.Name == "reada" ? "CreateFileA+ReadFile"
                            : event.Name == "crt" ? "_wfopen+fread" : "fopen+fread";
    if (event.Field(1) != "ok") {
        out.push_back(fmt::format("  {:<26} {:<22} {}", event.Field(0), how, ErrorText(event.Field(2))));
        return;
    }
    out.push_back(fmt::format("  {:<26} {:<22} {} bytes \"{}\" from {}", event.Field(0), how, event.Field(2),
                              Shorten(event.Field(3), 40), Origin(event.Field(3), event.Field(0), placed)));
}

// What the game meant by `shown`, when `shown` is its code-page bytes read in the system's ANSI code page
// (the layer's game detours turn them into Unicode; without them a player sees the garbled form).
// Empty when `shown` does not come back to the same bytes, i.e. it was already proper text.
std::string Meant(const std::string& shown, UINT gameCodePage) {
    const std::wstring wide = test::Widen(shown);
    if (wide.empty()) return {};
    BOOL lossy = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy) return {};
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), size, nullptr, nullptr);
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return {};
    const int count = MultiByteToWideChar(gameCodePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (count <= 0) return {};
    std::wstring decoded(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(gameCodePage, 0, bytes.data(), size, decoded.data(), count);
    return test::Narrow(decoded);
}

void PushMeant(const std::string& shown, UINT gameCodePage, const char* indent, std::vector<std::string>& out) {
    const std::string meant = Meant(shown, gameCodePage);
    if (!meant.empty())
        out.push_back(fmt::format("{}(garbled: the game's code-page-{} bytes shown in the system's code page {}; it meant \"{}\")",
                                  indent, gameCodePage, GetACP(), Shorten(meant, 100)));
}

} // namespace

std::string Shorten(const std::string& text, size_t limit) {
    std::string out;
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80 && ++characters > limit) return out + "…";
        if (byte == '\r') out += "\\r";
        else if (byte == '\n') out += "\\n";
        else if (byte < 0x20) out += fmt::format("\\x{:02X}", byte);
        else out += text[i];
    }
    return out;
}

std::vector<std::string> DescribeRun(const test::GameRun& run, const std::vector<PlacedFile>& placed) {
    std::vector<std::string> out;
    const auto processes = run.Processes();
    out.push_back(fmt::format("The game ran as {} process{} and exited with code {}{}.", processes.size(),
                              processes.size() == 1 ? "" : "es", run.ExitCode, run.TimedOut ? " (timed out)" : ""));
    out.push_back(run.LibraryFromGameFolder ? "It loaded the winmm.dll of its folder: the localisation layer ran inside it."
                                            : "It did NOT load the winmm.dll of its folder.");

    if (const test::GameEvent* window = run.Find("window", {"ok"})) {
        out.push_back("");
        out.push_back("Window title");
        out.push_back(fmt::format("  at creation:          \"{}\"", window->Field(1)));
        PushMeant(window->Field(1), 932, "    ", out);
        if (const test::GameEvent* title = run.Find("title")) {
            out.push_back(fmt::format("  after the game's own WM_SETTEXT: \"{}\"", title->Field(1)));
            PushMeant(title->Field(1), 932, "    ", out);
        }
    }

    std::vector<std::string> reads;
    for (const test::GameEvent& event : run.Events) {
        if (event.Name == "read" || event.Name == "reada" || event.Name == "crt" || event.Name == "crta")
            DescribeRead(event, placed, reads);
    }
    if (!reads.empty()) {
        out.push_back("");
        out.push_back("Files the game read (its own calls; the layer answers pack files, the disk the rest)");
        out.insert(out.end(), reads.begin(), reads.end());
    }

    const auto lines = run.All("script-text");
    if (!lines.empty()) {
        out.push_back("");
        out.push_back("Script lines the game showed (file number, position, its own Japanese text)");
        for (const test::GameEvent& line : lines)
            out.push_back(fmt::format("  yst{:0>5}.ybn  {}  \"{}\"", line.Field(0), line.Field(1), line.Field(2)));
    }

    if (const test::GameEvent* save = run.Find("save-folder")) {
        out.push_back("");
        out.push_back(fmt::format("Save folder the game's routine chose: \"{}\"", save->Field(1)));
        if (const test::GameEvent* written = run.Find("save"))
            out.push_back(fmt::format("  save written: {} ({} bytes, {})", written->Field(0), written->Field(2),
                                      written->Field(1)));
    }
    for (const test::GameEvent& mutex : run.All("mutex"))
        out.push_back(fmt::format("Mutex at the {} call site: {} \"{}\"", mutex.Field(0), mutex.Field(1),
                                  mutex.Field(2)));
    if (const test::GameEvent* font = run.Find("font", {"ok"})) {
        out.push_back(fmt::format("Font the game created: face \"{}\", character set {}; realised as \"{}\", "
                                  "character set {}, test character: {}",
                                  font->Field(1), font->Field(2), font->Field(5), font->Field(6), font->Field(7)));
        PushMeant(font->Field(1), 932, "  ", out);
    }

    out.push_back("");
    if (run.Boxes.empty() && run.All("box-shown").empty()) {
        out.push_back("Message boxes: none");
    } else {
        out.push_back("Message boxes");
        for (const test::CapturedBox& box : run.Boxes)
            out.push_back(fmt::format("  [{}] {} (shown by the layer)", Shorten(test::Narrow(box.Caption)),
                                      Shorten(test::Narrow(box.Text), 100)));
        for (const test::GameEvent& box : run.All("box-shown")) {
            out.push_back(fmt::format("  [{}] {} (the game's own box, as it appeared on screen)", box.Field(0),
                                      Shorten(box.Field(1), 100)));
            PushMeant(box.Field(0), 936, "    caption ", out);
            PushMeant(box.Field(1), 936, "    text ", out);
        }
    }
    return out;
}

} // namespace zempa::demo
