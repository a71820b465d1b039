// taprix-stats --html: one self-contained page (no network, no scripts) with
// the progress as pictures (inline SVG), each with its numbers in a table.
#pragma once

#include <string>

#include "companions/stats/progress.h"
#include "companions/stats/report.h"

namespace taprix {

std::string progress_page(const ReportSource& source, const Progress& progress, const FolderState& state);

// Text for HTML: & < > " and ' as entities.
std::string html_escaped(const std::string& text);

}  // namespace taprix
