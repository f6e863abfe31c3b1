// Link annotations and the pages bookmarks lead to, through qpdf: poppler's
// C++ interface has neither. qpdf
// reads the same file (or the same bytes) on its own, once, when a page's
// links are first asked for; each page's links are read from its /Annots
// then and kept. A destination is resolved to a page index here (explicit
// arrays, named destinations in the /Dests name tree or the older /Dests
// dictionary, page-turning named actions), so callers get a page and a point.
#include "platform/pdf/pdf_document_impl.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <map>
#include <set>
#include <optional>

namespace tomelet::pdf {

namespace {

std::optional<double> numberOf(QPDFObjectHandle value) {
    if (!value.isNumber()) return std::nullopt;
    const double n = value.getNumericValue();
    if (!std::isfinite(n)) return std::nullopt;
    return n;
}

} // namespace

void readWithQpdf(QPDF& pdf, const Document::Impl& impl) {
    pdf.setSuppressWarnings(true);
    const char* password = impl.password.empty() ? nullptr : impl.password.c_str();
    if (impl.path.empty()) {
        pdf.processMemoryFile("document", impl.bytes.data(), impl.bytes.size(), password);
    } else {
        pdf.processFile(impl.path.string().c_str(), password);
    }
}

class LinkReader {
public:
    explicit LinkReader(const Document::Impl& impl) {
        readWithQpdf(pdf_, impl);
        pages_ = QPDFPageDocumentHelper(pdf_).getAllPages();
    }

    std::vector<PageLink> links(int index) {
        if (index < 0 || index >= static_cast<int>(pages_.size())) return {};
        if (auto known = byPage_.find(index); known != byPage_.end()) return known->second;
        std::vector<PageLink> found;
        try {
            for (auto& annotation : pages_[static_cast<std::size_t>(index)].getAnnotations("/Link")) {
                if (auto link = read(annotation)) found.push_back(std::move(*link));
            }
        } catch (const std::exception&) {
            // A damaged annotation list: the links read so far.
        }
        byPage_.emplace(index, found);
        return found;
    }

    // The page of every bookmark, depth first, as poppler walks the same
    // outline; a loop in the outline's links ends the walk where it closes.
    std::vector<int> outlinePages() {
        std::vector<int> pages;
        QPDFOutlineDocumentHelper outlines(pdf_);
        std::set<QPDFObjGen> seen;
        walk(outlines.getTopLevelOutlines(), seen, pages, 0);
        return pages;
    }

    // Whether an entry of the outline lies more than `limit` levels down,
    // told without recursion: each level of a walk that recurses costs stack,
    // and an outline can be made 100,000 levels deep in a few megabytes.
    bool outlineDeeperThan(int limit) {
        auto root = pdf_.getRoot().getKey("/Outlines");
        if (!root.isDictionary()) return false;
        std::vector<std::pair<QPDFObjectHandle, int>> firstOfLevel{{root.getKey("/First"), 1}};
        std::set<QPDFObjGen> seen;
        while (!firstOfLevel.empty()) {
            auto [item, depth] = firstOfLevel.back();
            firstOfLevel.pop_back();
            for (; item.isDictionary(); item = item.getKey("/Next")) {
                const auto id = item.getObjGen();
                if (id.isIndirect() && !seen.insert(id).second) break;
                if (depth > limit) return true;
                if (auto first = item.getKey("/First"); first.isDictionary()) firstOfLevel.emplace_back(first, depth + 1);
            }
        }
        return false;
    }

    // The outline read by qpdf alone, `maximumDepth` levels of it: titles,
    // whether each entry is open, and pages.
    std::vector<OutlineItem> outline(int maximumDepth) {
        QPDFOutlineDocumentHelper outlines(pdf_);
        std::set<QPDFObjGen> seen;
        return entries(outlines.getTopLevelOutlines(), seen, 1, maximumDepth);
    }

private:
    std::vector<OutlineItem> entries(std::vector<QPDFOutlineObjectHelper> items, std::set<QPDFObjGen>& seen, int depth,
                                     int maximumDepth) {
        std::vector<OutlineItem> out;
        if (depth > maximumDepth) return out;
        for (auto& item : items) {
            const auto id = item.getObjectHandle().getObjGen();
            if (id.isIndirect() && !seen.insert(id).second) break;
            OutlineItem entry;
            entry.title = item.getTitle();
            entry.open = item.getCount() > 0;
            try {
                if (auto found = destination(item.getDest(), 0)) entry.pageIndex = found->pageIndex;
            } catch (const std::exception&) {
                entry.pageIndex = -1;
            }
            entry.children = entries(item.getKids(), seen, depth + 1, maximumDepth);
            out.push_back(std::move(entry));
        }
        return out;
    }

    void walk(std::vector<QPDFOutlineObjectHelper> items, std::set<QPDFObjGen>& seen, std::vector<int>& pages,
              int depth) {
        if (depth > 64) return;
        for (auto& item : items) {
            const auto id = item.getObjectHandle().getObjGen();
            if (id.isIndirect() && !seen.insert(id).second) return;
            // qpdf finds the destination (a /Dest, a GoTo action, a name);
            // resolving it here also takes the dictionaries with /D that
            // named destinations often are, which its own page lookup leaves.
            int index = -1;
            try {
                if (auto found = destination(item.getDest(), 0)) index = found->pageIndex;
            } catch (const std::exception&) {
                index = -1;
            }
            pages.push_back(index);
            walk(item.getKids(), seen, pages, depth + 1);
        }
    }

    std::optional<PageLink> read(QPDFAnnotationObjectHelper& annotation) {
        auto dictionary = annotation.getObjectHandle();
        auto rect = dictionary.getKey("/Rect");
        if (!rect.isRectangle()) return std::nullopt;
        const auto r = rect.getArrayAsRectangle();
        PageLink link;
        link.left = std::min(r.llx, r.urx);
        link.right = std::max(r.llx, r.urx);
        link.bottom = std::min(r.lly, r.ury);
        link.top = std::max(r.lly, r.ury);
        if (!(link.right > link.left) || !(link.top > link.bottom)) return std::nullopt;
        auto action = dictionary.getKey("/A");
        if (action.isDictionary()) {
            auto kind = action.getKey("/S");
            if (kind.isName()) link.action = kind.getName().substr(1);
            if (link.action == "URI") {
                auto uri = action.getKey("/URI");
                if (uri.isString()) link.uri = uri.getStringValue();
            } else if (link.action == "GoTo") {
                link.destination = destination(action.getKey("/D"), 0);
            } else if (link.action == "Named") {
                link.destination = namedAction(action.getKey("/N"), dictionary);
            }
        } else if (dictionary.hasKey("/Dest")) {
            link.destination = destination(dictionary.getKey("/Dest"), 0);
        }
        return link;
    }

    // An explicit destination [page /XYZ left top zoom] (and the /Fit…
    // kinds), a name or string looked up, or a dictionary with /D.
    std::optional<PageLink::Destination> destination(QPDFObjectHandle value, int depth) {
        if (depth > 8) return std::nullopt; // names that name each other
        if (value.isName()) return destination(named(value.getName().substr(1)), depth + 1);
        if (value.isString()) return destination(named(value.getUTF8Value()), depth + 1);
        if (value.isDictionary()) return destination(value.getKey("/D"), depth + 1);
        if (!value.isArray() || value.getArrayNItems() < 2) return std::nullopt;
        auto page = value.getArrayItem(0);
        PageLink::Destination out;
        if (page.isDictionary()) {
            try {
                out.pageIndex = pdf_.findPage(page);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        } else {
            return std::nullopt; // a page number belongs to a remote document
        }
        auto kind = value.getArrayItem(1);
        const std::string fit = kind.isName() ? kind.getName() : std::string();
        auto at = [&](int i) { return i < value.getArrayNItems() ? numberOf(value.getArrayItem(i)) : std::nullopt; };
        if (fit == "/XYZ") {
            out.left = at(2);
            out.top = at(3);
        } else if (fit == "/FitH" || fit == "/FitBH") {
            out.top = at(2);
        } else if (fit == "/FitV" || fit == "/FitBV") {
            out.left = at(2);
        } else if (fit == "/FitR") {
            out.left = at(2);
            out.top = at(5);
        }
        return out;
    }

    QPDFObjectHandle named(const std::string& name) {
        auto root = pdf_.getRoot();
        auto names = root.getKey("/Names");
        if (names.isDictionary()) {
            auto tree = names.getKey("/Dests");
            if (tree.isDictionary()) {
                QPDFNameTreeObjectHelper helper(tree, pdf_);
                QPDFObjectHandle found;
                if (helper.findObject(name, found)) return found;
            }
        }
        auto dests = root.getKey("/Dests");
        if (dests.isDictionary()) return dests.getKey("/" + name);
        return QPDFObjectHandle::newNull();
    }

    std::optional<PageLink::Destination> namedAction(QPDFObjectHandle name, QPDFObjectHandle annotation) {
        if (!name.isName() || pages_.empty()) return std::nullopt;
        const std::string n = name.getName();
        const int last = static_cast<int>(pages_.size()) - 1;
        if (n == "/FirstPage") return PageLink::Destination{0, {}, {}};
        if (n == "/LastPage") return PageLink::Destination{last, {}, {}};
        auto page = annotation.getKey("/P");
        int here = -1;
        if (page.isDictionary()) {
            try {
                here = pdf_.findPage(page);
            } catch (const std::exception&) {
            }
        }
        if (here < 0) return std::nullopt;
        if (n == "/NextPage" && here < last) return PageLink::Destination{here + 1, {}, {}};
        if (n == "/PrevPage" && here > 0) return PageLink::Destination{here - 1, {}, {}};
        return std::nullopt;
    }

    QPDF pdf_;
    std::vector<QPDFPageObjectHelper> pages_;
    std::map<int, std::vector<PageLink>> byPage_;
};

Document::Impl::Impl() = default;
Document::Impl::~Impl() = default;

LinkReader* Document::Impl::linkReader() {
    if (!linksTried) {
        linksTried = true;
        try {
            links = std::make_unique<LinkReader>(*this);
        } catch (const std::exception&) {
            // qpdf can't read what poppler could: no links, no bookmark pages.
        }
    }
    return links.get();
}

std::vector<int> Document::Impl::outlinePages() {
    std::lock_guard lock(linksMutex);
    auto* reader = linkReader();
    if (!reader) return {};
    try {
        return reader->outlinePages();
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::vector<OutlineItem>> Document::Impl::outlineCutAtDepth(int maximumDepth) {
    std::lock_guard lock(linksMutex);
    auto* reader = linkReader();
    if (!reader) return std::nullopt;
    try {
        if (!reader->outlineDeeperThan(maximumDepth)) return std::nullopt;
        return reader->outline(maximumDepth);
    } catch (const std::exception&) {
        // Read as far as qpdf could: no entries rather than a walk that
        // might not end.
        return std::vector<OutlineItem>{};
    }
}

std::vector<PageLink> Document::pageLinks(int index) const {
    std::lock_guard lock(impl_->linksMutex);
    auto* reader = impl_->linkReader();
    if (!reader) return {};
    try {
        return reader->links(index);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace tomelet::pdf
