// A program that opens the window host on the assembled page with a scripted
// /api/ of a small audit, for the window tests to start under Xvfb. A script
// added to the page opens a screen, asks for snapshots of the view through
// /snap, and posts what it saw to /done; the probe measures each snapshot
// within the rectangle the page names and writes one "key=value" line per
// finding to OUTPUT. Every snapshot is also kept as NAME.ppm beside OUTPUT (a
// /snap without a rectangle only keeps it).
//
// page_probe SCRIPT OUTPUT PAGE   SCRIPT: form-colors | screens
//                                 PAGE: the assembled index.html

#include "platform/window_host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orv::platform::Rgba;
using orv::platform::ViewSnapshot;

// Runs once the page has booted. The table screen opens on a light report of
// one page, as after a crawl; the filter control is measured in the page's
// default colours and in a light palette picked on the Interface screen.
constexpr const char* kFormColorsScript = R"(
const probeLines = [];
const probeAdd = (key, value) => probeLines.push(key + '=' + String(value).replace(/\n/g, '\\n'));
const probeFrame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
const probeSleep = (ms) => new Promise((done) => setTimeout(done, ms));
const PROBE_PICKED = { bg: '#f4f1ea', surface: '#ffffff', text: '#1c1c28', muted: '#5c5c70', tabs: '#e4e0d8', buttons: '#3a5cc7' };
async function probeSnap(name, el) {
  el.blur();
  await probeFrame();
  await probeSleep(150);
  const r = el.getBoundingClientRect();
  probeAdd(name + '.css-bg', getComputedStyle(el).backgroundColor);
  probeAdd(name + '.css-text', getComputedStyle(el).color);
  await fetch('/snap?name=' + name, { method: 'POST', body: [r.left, r.top, r.width, r.height].map(Math.round).join(' ') });
}
async function probeRun() {
  try {
    await document.fonts.ready;
    await probeSleep(300);
    D = Object.assign(emptyAuditData(), { rows: [{ url: 'https://shop.example/', status: 200, title: 'Home' }] });
    switchView('table');
    await probeSleep(500);
    const select = document.getElementById('tblFilterSel');
    probeAdd('filter.text', select.options[select.selectedIndex].text);
    // The search field with a typed text, and a number field of the settings.
    const search = document.getElementById('tblSearch');
    search.value = 'shop';
    for (const [palette, colors] of [['default', null], ['picked', PROBE_PICKED]]) {
      if (colors) {
        storeSetJSON(STORAGE_KEYS.themeColors, colors);
        applyThemeColors();
      }
      switchView('table');
      await probeSleep(200);
      await probeSnap(palette, select);
      await probeSnap(palette + '.search', search);
      showSettings();
      await probeSleep(200);
      const number = document.querySelector('#screen-settings input[type=number]');
      number.value = '1000';
      await probeSnap(palette + '.number', number);
    }
    resetThemeColors();
  } catch (err) {
    probeAdd('error', err && err.stack ? err.stack : err);
  }
  await fetch('/done', { method: 'POST', body: probeLines.join('\n') });
}
setTimeout(probeRun, 0);
)";

// Shows the toast and the card of a finished audit over each screen, so a
// person can look at them: one snapshot per screen.
constexpr const char* kScreensScript = R"(
const probeSleep = (ms) => new Promise((done) => setTimeout(done, ms));
async function probeRun() {
  const lines = [];
  try {
    await document.fonts.ready;
    await probeSleep(300);
    D = Object.assign(emptyAuditData(), { rows: [{ url: 'https://shop.example/', status: 200, title: 'Home' }] });
    const screens = {
      table: () => switchView('table'),
      template: () => showTemplateEditor(),
      settings: () => showSettings(),
      start: () => showAppScreen('screen-start', 'navNew', 'flex'),
    };
    for (const [screen, open] of Object.entries(screens)) {
      open();
      auditDoneNotice = true;
      updateAuditFloat({});
      showDownloadToast('Стандартный DOCX готов', '/home/user/.local/share/Orvanta/audits/docs.python.example/2030-01-01_standard_seo_report.docx');
      await probeSleep(500);
      await fetch('/snap?name=' + screen, { method: 'POST', body: '' });
    }
  } catch (err) {
    lines.push('error=' + (err && err.stack ? err.stack : err));
  }
  await fetch('/done', { method: 'POST', body: lines.join('\n') });
}
setTimeout(probeRun, 0);
)";

std::string readWhole(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string hex(const Rgba& c)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red, c.green, c.blue);
    return text;
}

double luminance(const Rgba& c)
{
    const auto channel = [](std::uint8_t v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
}

double contrast(const Rgba& a, const Rgba& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void writePpm(const ViewSnapshot& shot, const fs::path& file)
{
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
    for (const Rgba& p : shot.pixels) {
        out.put(static_cast<char>(p.red)).put(static_cast<char>(p.green)).put(static_cast<char>(p.blue));
    }
}

struct Probe {
    std::string script;
    fs::path pageFile;
    fs::path outFolder;
    std::mutex mutex;
    std::vector<std::string> findings;

    void note(const std::string& line)
    {
        std::lock_guard lock(mutex);
        findings.push_back(line);
    }

    // Within the rectangle, inside its border and left of the list's arrow or
    // the number's steppers (which a native theme draws in its own colours,
    // whatever the text): the most
    // common colour is the control's background, and the pixel of the most
    // contrast with it is its text.
    void measure(const std::string& name, const ViewSnapshot& shot, const std::string& rect)
    {
        int x = 0;
        int y = 0;
        int w = 0;
        int h = 0;
        std::istringstream(rect) >> x >> y >> w >> h;
        const int inset = 3;
        const int left = std::clamp(x + inset, 0, shot.width);
        const int top = std::clamp(y + inset, 0, shot.height);
        const int arrowRoom = 32;
        const int right = std::clamp(x + w - arrowRoom, 0, shot.width);
        const int bottom = std::clamp(y + h - inset, 0, shot.height);
        std::map<std::uint32_t, int> counts;
        for (int row = top; row < bottom; ++row) {
            for (int col = left; col < right; ++col) {
                const Rgba& p = shot.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(shot.width) +
                                            static_cast<std::size_t>(col)];
                ++counts[(std::uint32_t{p.red} << 16) | (std::uint32_t{p.green} << 8) | p.blue];
            }
        }
        if (counts.empty()) {
            note(name + ".error=the rectangle " + rect + " lies outside the snapshot");
            return;
        }
        const auto most = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        const auto colour = [](std::uint32_t v) {
            return Rgba{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                        static_cast<std::uint8_t>(v), 255};
        };
        const Rgba background = colour(most->first);
        Rgba farthest = background;
        for (const auto& [value, count] : counts) {
            if (contrast(colour(value), background) > contrast(farthest, background)) {
                farthest = colour(value);
            }
        }
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.2f", contrast(farthest, background));
        note(name + ".bg=" + hex(background));
        note(name + ".text=" + hex(farthest));
        note(name + ".contrast=" + ratio);
    }

    void handle(const orv::HttpRequest& request, orv::HttpReply& reply)
    {
        const std::string& path = request.path;
        const fs::path folder = pageFile.parent_path();
        if (path == "/" || path == "/index.html") {
            std::string page = readWhole(pageFile);
            // Stored choices of an earlier run would change what the page shows.
            const std::string head =
                "<script>localStorage.clear();localStorage.setItem('wrenlet_eula_v2','accepted');</script>";
            const auto headAt = page.find("<head>");
            if (headAt != std::string::npos) {
                page.insert(headAt + 6, head);
            }
            const auto bodyEnd = page.rfind("</body>");
            page.insert(bodyEnd == std::string::npos ? page.size() : bodyEnd, "<script>" + script + "</script>");
            reply.setHeader("Content-Type", "text/html; charset=utf-8");
            reply.body = std::move(page);
        }
        else if (path == "/assets/fonts/SpaceGrotesk-VariableFont_wght.ttf") {
            reply.setHeader("Content-Type", "font/ttf");
            reply.body = readWhole(folder / "SpaceGrotesk-VariableFont_wght.ttf");
        }
        else if (path == "/assets/icons/wrenlet.svg") {
            reply.setHeader("Content-Type", "image/svg+xml");
            reply.body = readWhole(folder / "wrenlet.svg");
        }
        else if (path == "/api/table") {
            reply.setHeader("Content-Type", "application/json");
            reply.body = R"({"tab":"internal","rows":[{"url":"https://shop.example/","status":200,"title":"Home"},)"
                         R"({"url":"https://shop.example/about","status":200,"title":"About"}],)"
                         R"("total":2,"offset":0,"limit":220,"hasMore":false})";
        }
        else if (path == "/api/keys/get") {
            reply.setHeader("Content-Type", "application/json");
            reply.body = R"({"ok":true,"value":""})";
        }
        else if (path == "/snap") {
            const std::string name = request.query.substr(request.query.find('=') + 1);
            const auto shot = orv::platform::snapshotView(std::chrono::seconds(10));
            if (!shot) {
                note(name + ".error=no snapshot");
            }
            else {
                writePpm(*shot, outFolder / (name + ".ppm"));
                if (!request.body.empty()) {
                    measure(name, *shot, request.body);
                }
            }
            reply.status = 204;
        }
        else if (path == "/done") {
            note(request.body);
            orv::platform::closeWindow();
            reply.status = 204;
        }
        else if (path.rfind("/api/", 0) == 0) {
            reply.status = 404;
            reply.setHeader("Content-Type", "text/plain");
            reply.body = "404 page not found\n";
        }
        else {
            reply.status = 404;
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    const std::map<std::string, const char*> scripts = {{"form-colors", kFormColorsScript},
                                                        {"screens", kScreensScript}};
    if (argc != 4 || !scripts.contains(argv[1])) {
        std::fprintf(stderr, "usage: page_probe form-colors|screens OUTPUT PAGE\n");
        return 2;
    }
    Probe probe;
    probe.script = scripts.at(argv[1]);
    probe.outFolder = fs::path(argv[2]).parent_path();
    probe.pageFile = argv[3];

    orv::platform::WindowOptions options;
    options.title = "page probe";
    // The screens at the smallest window the program opens.
    const bool screens = std::string(argv[1]) == "screens";
    options.width = screens ? 1024 : 1280;
    options.height = screens ? 700 : 800;
    options.background = {15, 15, 19, 255};
    options.startPath = "/";
    options.instanceId = "orvanta-page-probe";

    const auto run =
        orv::platform::runWindow(options, [&probe](const auto& request, auto& reply) { probe.handle(request, reply); });
    std::ofstream out(argv[2], std::ios::binary);
    out << "run.end=" << static_cast<int>(run.end) << "\n";
    out << "run.error=" << run.error << "\n";
    std::lock_guard lock(probe.mutex);
    for (const auto& line : probe.findings) {
        out << line << "\n";
    }
    return run.end == orv::platform::WindowEnd::closed ? 0 : 1;
}
