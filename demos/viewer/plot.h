// A plot of a run's kinetic energy and time per step against simulated time, written as SVG.
#pragma once

#include <string>
#include <vector>

namespace demo {

struct RunSample {
  double time;          // simulated s
  double energy;        // kinetic energy, J
  double msPerStep;     // wall-clock ms of one step
  int awake, contacts;  // bodies awake, contacts of the step
};

// Two panels, one above the other, sharing the time axis; false when the file cannot be written.
bool writePlot(const std::string &path, const std::string &title, const std::vector<RunSample> &samples);

}  // namespace demo
