// The text of a whole PDF file from its objects' bodies, for the small
// documents this system writes itself (a sample book, an empty page). Header
// only: programs that draw nothing can write one without linking poppler.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tomelet::pdf {

// Objects are numbered from 1 in order, object 1 must be the catalog; the
// cross-reference table is exact, so no reader has anything to repair.
inline std::string pdfFromObjects(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (auto offset : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

} // namespace tomelet::pdf
