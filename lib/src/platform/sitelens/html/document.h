// A parsed HTML document: the HTML5 tree that the page's markup builds, owned for its lifetime.
// Malformed markup never fails a parse: it becomes whatever tree the HTML5 rules make of it, with
// <html>, <head> and <body> always present. Scripting counts as enabled, as in a browser, so
// <noscript> content is raw text. Documents are independent of each other: several may be parsed
// and queried on different threads at once; one document may be read from several threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/html/element.h"
#include "sitelens/html/selector.h"
#include "sitelens/types/error.h"

namespace sitelens::html {

class ElementIndex;

class Document {
public:
    // Parses a whole document. A leading byte-order mark is dropped, bytes that are not valid
    // UTF-8 are replaced by U+FFFD first, NUL characters are dropped (the parser mishandles
    // them; HTML5 drops them from text and makes U+FFFD of them elsewhere), and so is a tag left
    // unfinished at the very end, as HTML5 drops it; a '<' at the very end is read as text.
    // Fails only when the HTML library loaded is not a build this wrapper can parse with (it
    // changes the library's tokenizer, whose layout a package may change under one soname), with
    // an error naming the library; every parse then fails alike. Throws only std::bad_alloc, when
    // memory runs out.
    static Result<Document> try_parse(std::string_view html);
    // The same where no error can be reported: that failure is thrown as std::runtime_error.
    static Document parse(std::string_view html);

    // A document holds at most MAX_ELEMENT_NAMES distinct element names besides those that HTML,
    // SVG and MathML define. Each further new name, of a start or an end tag in any namespace, is
    // read as STAND_IN_NAME, so the page keeps its structure, text and links. The stand-in is a
    // valid custom element name, none that HTML, SVG or MathML defines or that an analyzer looks for.
    static constexpr std::size_t MAX_ELEMENT_NAMES = 10'000;
    static constexpr std::string_view STAND_IN_NAME = "excess-name";
    // Whether the text held more distinct element names than that.
    bool element_names_bounded() const;

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    // The document node: the parent of the doctype, of comments outside <html> and of <html>.
    Node node() const;
    // The <html> element.
    Element root() const;

    // Every matching element of the document, in document order, each once.
    std::vector<Element> select(const Selector& selector) const;
    std::optional<Element> select_first(const Selector& selector) const;

    // The whole document serialised back to HTML (doctype, comments and the <html> element).
    std::string html_serialize() const;
    // The length in bytes of that text, counted without making it.
    std::size_t html_serialized_length() const;

    // The element index (element_index.h): built in one walk on the first call, then shared by
    // every reader of the document, on any thread.
    const ElementIndex& index() const;

    // Frees the trees kept for reuse by later parses; a long-running host calls it when a burst
    // of parsing (a crawl) is over, so that their memory goes back.
    static void release_spare_trees();

private:
    struct Tree;
    explicit Document(std::unique_ptr<Tree> tree);
    // Trees of released documents are reused by later parses.
    static std::vector<std::unique_ptr<Tree>>& spare_trees();
    // A spare tree suited to `bytes` of text, or a new one (see try_parse for how that fails).
    static Result<std::unique_ptr<Tree>> take_tree(std::size_t bytes);
    static void recycle(std::unique_ptr<Tree> tree);
    // Whether myhtml built a tree (with its <html> element) from the text.
    static bool parse_into(Tree& tree, std::string_view html);

    std::unique_ptr<Tree> tree_;

    friend const ElementIndex& index_of(const Node& node);
    friend const ElementIndex* built_index_of(const Node& node);
};

}  // namespace sitelens::html
