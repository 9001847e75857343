// SVG plot of energy and step time: each panel scales its curve to its own range and labels the extremes.
#include "plot.h"

#include <algorithm>
#include <cstdio>

namespace demo {

// Writes the whole SVG straight to the file: frame and title, then two panels built by one loop
// from a small table of curves, then the shared time labels. The samples must be in time order,
// because the last one sets the right end of the axis. An empty run still gives a valid picture
// with empty curves.
bool writePlot(const std::string &path, const std::string &title, const std::vector<RunSample> &samples) {
  FILE *f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const int width = 800, height = 500, left = 70, right = 20, top = 40, panel = 190, gap = 40;
  // The floor keeps the division by tEnd below defined when the run ended at time 0.
  const double tEnd = samples.empty() ? 1.0 : std::max(samples.back().time, 1e-6);
  std::fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" "
                  "font-size=\"12\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n", width, height);
  std::fprintf(f, "<text x=\"%d\" y=\"24\" font-size=\"16\">", left);
  for (char c : title) {  // the title is the scene's name and description: escape what XML would read
    if (c == '<') std::fputs("&lt;", f);
    else if (c == '>') std::fputs("&gt;", f);
    else if (c == '&') std::fputs("&amp;", f);
    else std::fputc(c, f);
  }
  std::fputs("</text>\n", f);
  struct Curve {
    const char *label, *unit, *colour;
    double (*value)(const RunSample &);
  };
  const Curve curves[2] = {
      {"kinetic energy", "J", "#c0392b", [](const RunSample &s) { return s.energy; }},
      {"time per step", "ms", "#2c6fbb", [](const RunSample &s) { return s.msPerStep; }},
  };
  for (int k = 0; k < 2; ++k) {
    // The panels start at y = 40 and y = 270.
    const int y0 = top + k * (panel + gap);
    double hi = 0;
    for (const RunSample &s : samples) hi = std::max(hi, curves[k].value(s));
    // A curve that is zero throughout would otherwise divide by zero; it is drawn along the bottom
    // line.
    if (hi <= 0) hi = 1;
    const int plotWidth = width - left - right;
    std::fprintf(f, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"#888\"/>\n", left,
                 y0, plotWidth, panel);
    std::fprintf(f, "<text x=\"%d\" y=\"%d\">%s (%s)</text>\n", left + 6, y0 + 16, curves[k].label, curves[k].unit);
    std::fprintf(f, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%.3g</text>\n", left - 6, y0 + 10, hi);
    std::fprintf(f, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">0</text>\n", left - 6, y0 + panel);
    std::fprintf(f, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" points=\"", curves[k].colour);
    for (const RunSample &s : samples) {
      const double x = left + plotWidth * (s.time / tEnd);
      // SVG's y grows downwards, hence 1 - value / hi: in the first panel, a value of 2 with hi =
      // 8 lands at 40 + 190 * 0.75 = 182.5.
      const double y = y0 + panel * (1 - curves[k].value(s) / hi);
      std::fprintf(f, "%.1f,%.1f ", x, y);
    }
    std::fputs("\"/>\n", f);
  }
  const int axisY = top + 2 * panel + gap + 18;
  std::fprintf(f, "<text x=\"%d\" y=\"%d\">0</text>\n", left, axisY);
  std::fprintf(f, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%.3g s simulated</text>\n</svg>\n", width - right,
               axisY, tEnd);
  // Buffered text may reach the disk only now, so a full disk can show up here.
  return std::fclose(f) == 0;
}

}  // namespace demo
