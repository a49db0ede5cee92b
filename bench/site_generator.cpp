// The crawl benchmark's generated site (see site_generator.h).
#include "site_generator.h"

#include <cstdio>

namespace bench {
namespace {

// splitmix64: fixed output for a seed on every compiler, unlike the standard distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // The state moves by a fixed odd step, so it takes every 64-bit value once before it repeats;
    // the shifts and multiplications only mix a copy of it. Unsigned wrap-around is part of the
    // method.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // n must not be zero. The remainder leans very slightly to low values, which does not matter
    // for ranges as small as these.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // Both ends are included: between(3, 6) is 3 + below(4), so 3, 4, 5 or 6. low must not exceed
    // high.
    std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }

private:
    std::uint64_t state_;
};

// Goes into the HTML and the JSON block without escaping, so it has to stay free of &, <, quotes
// and backslashes.
constexpr std::string_view SITE_NAME = "Northwind Journal";
// Ids below this are front pages, the rest articles. plan_pages() fills ids 0 to 10 by hand and
// numbers articles from here, so the two have to change together.
constexpr std::size_t FIRST_ARTICLE = Site::FIRST_ARTICLE;

// Front pages (home, sections, about, contact) are padded with text to this size.
std::size_t front_page_bytes(PageSize size) { return size == PageSize::Small ? 2'000 : 20'000; }

// The position matters: section s has its front page at id 1 + s, and the fixed ids 9 and 10 for
// the about and contact pages assume exactly eight entries. The names are also used as path
// folders, image names and CSS classes.
const std::vector<std::string_view> SECTIONS = {"guides", "reviews", "news", "recipes",
                                                "travel", "gardening", "technology", "finance"};

// Slugs draw from the first 100 entries only (up to "goal") and go into paths as they are, so
// those must stay plain lower-case letters. A word listed twice, such as "market", is simply drawn
// more often. Adding, removing or moving entries changes the text that a seed gives.
const std::vector<std::string_view> WORDS = {
    "garden", "season", "harvest", "window", "kitchen", "market", "river", "mountain", "journey", "coffee",
    "budget", "savings", "camera", "battery", "laptop", "network", "recipe", "flavour", "spice", "bread",
    "compost", "tomato", "pepper", "autumn", "winter", "summer", "spring", "morning", "evening", "weekend",
    "village", "harbour", "station", "ticket", "luggage", "hotel", "breakfast", "dinner", "lunch", "market",
    "review", "guide", "simple", "practical", "careful", "quick", "slow", "bright", "quiet", "local",
    "fresh", "seasonal", "durable", "reliable", "affordable", "premium", "classic", "modern", "useful", "honest",
    "plant", "water", "light", "soil", "seed", "root", "leaf", "flower", "branch", "fruit",
    "price", "value", "quality", "design", "screen", "speed", "storage", "memory", "signal", "cable",
    "trail", "coast", "island", "valley", "forest", "bridge", "castle", "museum", "gallery", "street",
    "account", "interest", "pension", "mortgage", "insurance", "invoice", "income", "expense", "plan", "goal",
    "method", "step", "detail", "choice", "option", "result", "reason", "question", "answer", "example",
    "family", "friend", "neighbour", "visitor", "reader", "writer", "editor", "expert", "beginner", "owner",
    "oven", "skillet", "knife", "board", "bowl", "spoon", "butter", "flour", "sugar", "lemon",
    "update", "release", "version", "feature", "setting", "problem", "solution", "warranty", "repair", "upgrade",
    "test", "measure", "compare", "choose", "prepare", "plant", "travel", "cook", "save", "build",
    "through", "between", "without", "during", "before", "after", "around", "across", "within", "beyond",
    "the", "a", "of", "and", "to", "in", "for", "with", "on", "that",
    "is", "was", "are", "can", "will", "should", "often", "rarely", "always", "usually"};

// Picked by id modulo the list size. With eight entries, like SECTIONS, each section's articles
// all carry the same author.
const std::vector<std::string_view> AUTHORS = {"Ada Moreno", "Ben Okafor", "Clara Lindqvist", "Dev Patel",
                                               "Elena Rossi", "Farid Haddad", "Grace Kim", "Hugo Martin"};

// Used unescaped in a query string as well as in text, so a tag needs to be free of spaces and &.
const std::vector<std::string_view> TAGS = {"beginners", "budget", "seasonal", "how-to", "checklist", "weekend",
                                            "family", "outdoors", "tools", "long-read", "quick-tips", "interview"};

// Changes ASCII a to z only; empty text, or text that starts with anything else, comes back as it
// was.
std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// Makes one draw for each word and puts spaces only between words, so a count of 0 gives an empty
// string.
std::string words(Random& random, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += WORDS[random.below(WORDS.size())];
    }
    return out;
}

std::string sentence(Random& random) { return capitalised(words(random, random.between(8, 22))) + '.'; }


// Fixes every path and title up front, so that any page can link to any other before its HTML
// exists. Ids 0 to 10 are filled by index, so count must be at least 11.
std::vector<SitePage> plan_pages(std::size_t count, std::uint64_t seed) {
    // The changed seed gives the plan its own stream, apart from the ones page_html() starts for
    // single pages.
    Random random(seed ^ 0x5151);
    std::vector<SitePage> pages(count);
    pages[0] = {"/", std::string(SITE_NAME) + ": guides, reviews and news", 0};
    for (std::size_t s = 0; s < SECTIONS.size(); ++s) {
        pages[1 + s] = {"/" + std::string(SECTIONS[s]) + "/", capitalised(std::string(SECTIONS[s])), s};
    }
    // 9 is the first id after the home page and the eight sections. footer() links to these two
    // pages by the same numbers.
    pages[9] = {"/about.html", "About " + std::string(SITE_NAME), 0};
    pages[10] = {"/contact.html", "Contact the editors", 0};
    for (std::size_t id = FIRST_ARTICLE; id < count; ++id) {
        // Articles go round the sections in turn: id 20 gives 20 % 8 = 4, "travel". link_targets()
        // relies on this to find articles of the same section by arithmetic alone.
        const std::size_t section = id % SECTIONS.size();
        std::string slug;
        const std::size_t slug_words = random.between(3, 6);
        for (std::size_t w = 0; w < slug_words; ++w) {
            if (w) slug += '-';
            slug += WORDS[random.below(100)];
        }
        // The title is the slug with a capital and spaces: "river-market-coast" becomes "River
        // market coast".
        std::string title = capitalised(slug);
        for (auto& c : title)
            if (c == '-') c = ' ';
        // Two articles may draw the same slug, so the id at the end is what keeps paths and titles
        // distinct, as in "/travel/river-market-coast-20.html" and "River market coast (20)".
        pages[id] = {"/" + std::string(SECTIONS[section]) + "/" + slug + "-" + std::to_string(id) + ".html",
                     title + " (" + std::to_string(id) + ")", section};
    }
    return pages;
}

// Enough for element text and for attributes in double quotes; > and the single quote pass
// through, so it does not suit single-quoted attributes.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Root-relative for most links, document-relative for some, as hand-written sites mix them.
std::string href_to(const Site& plan, const SitePage& from, const SitePage& to, Random& random) {
    const auto slash = from.path.rfind('/');
    // Everything up to the last slash: "/guides/" for an article in guides, and "/" for the home
    // page, which makes every other page a candidate for a relative link.
    const std::string folder = from.path.substr(0, slash + 1);
    // The draw comes first so that it happens even with relative links switched off, and the
    // random stream stays the same under both settings. The size test keeps out a link to the
    // folder's own page, whose relative form would be empty and mean the current page.
    if (random.below(4) == 0 && plan.options().document_relative_links && to.path.starts_with(folder) && to.path.size() > folder.size()) {
        // From "/guides/a-16.html" to "/guides/b-24.html" this leaves "b-24.html".
        return to.path.substr(folder.size());
    }
    return to.path;
}

// Days stop at 28 so that every month has them: id 20 gives month 1 + 8 and day 1 + 20,
// "2024-09-21". The result depends on the id alone, so head() and article() show the same date.
std::string date_of(std::size_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "2024-%02zu-%02zu", 1 + id % 12, 1 + id % 28);
    return text;
}

std::string head(const SitePage& page, std::size_t id, const std::string& origin, Random& random) {
    // Drawn once and used for both the description and og:description, so the two agree.
    const std::string description = escaped(capitalised(words(random, random.between(18, 26))) + ".");
    const std::string url = origin + page.path;
    // 40 is a multiple of the eight sections, so id % 40 already settles an article's section, and
    // all articles together share 40 images. article() builds the same path for its hero picture.
    const std::string image = origin + "/static/img/" + std::string(SECTIONS[page.section]) + "-" +
                              std::to_string(id % 40) + ".jpg";
    std::string out;
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "<title>" + escaped(page.title) + " | " + std::string(SITE_NAME) + "</title>\n";
    out += "<meta name=\"description\" content=\"" + description + "\">\n";
    out += "<meta name=\"robots\" content=\"index, follow\">\n";
    out += "<link rel=\"canonical\" href=\"" + url + "\">\n";
    out += "<meta property=\"og:site_name\" content=\"" + std::string(SITE_NAME) + "\">\n";
    out += "<meta property=\"og:type\" content=\"" + std::string(id >= FIRST_ARTICLE ? "article" : "website") + "\">\n";
    out += "<meta property=\"og:title\" content=\"" + escaped(page.title) + "\">\n";
    out += "<meta property=\"og:description\" content=\"" + description + "\">\n";
    out += "<meta property=\"og:url\" content=\"" + url + "\">\n";
    out += "<meta property=\"og:image\" content=\"" + image + "\">\n";
    out += "<meta name=\"twitter:card\" content=\"summary_large_image\">\n";
    out += "<link rel=\"stylesheet\" href=\"/static/css/site.css?v=3\">\n";
    out += "<link rel=\"stylesheet\" href=\"/static/css/article.css?v=3\">\n";
    out += "<link rel=\"icon\" href=\"/static/favicon.ico\">\n";
    out += "<script type=\"application/ld+json\">\n{\"@context\":\"https://schema.org\",\"@type\":\"";
    out += id >= FIRST_ARTICLE ? "Article" : "WebPage";
    // Escaping here is for HTML, not JSON; the string stays valid because planned titles hold only
    // letters, digits, spaces and simple punctuation.
    out += "\",\"headline\":\"" + escaped(page.title) + "\",\"url\":\"" + url + "\",\"image\":\"" + image + "\",";
    out += "\"datePublished\":\"" + date_of(id) + "\",\"author\":{\"@type\":\"Person\",\"name\":\"" +
           std::string(AUTHORS[id % AUTHORS.size()]) + "\"},";
    out += "\"publisher\":{\"@type\":\"Organization\",\"name\":\"" + std::string(SITE_NAME) + "\"}}\n</script>\n";
    out += "</head>\n";
    return out;
}

// Opens the body, which footer() closes; the main element between them comes from front_page(), or
// from article() and related() together.
std::string header(const Site& plan, const SitePage& page, Random& random) {
    const auto& pages = plan.pages();
    std::string out = "<body class=\"section-" + std::string(SECTIONS[page.section]) + "\">\n";
    out += "<a class=\"skip-link\" href=\"#content\">Skip to content</a>\n";
    out += "<header class=\"site-header\">\n<div class=\"container\">\n";
    out += "<a class=\"logo\" href=\"/\"><img src=\"/static/img/logo.svg\" alt=\"" + std::string(SITE_NAME) +
           "\" width=\"180\" height=\"40\"></a>\n";
    out += "<nav class=\"main-nav\" aria-label=\"Main\">\n<ul>\n";
    for (std::size_t s = 0; s < SECTIONS.size(); ++s) {
        out += "<li class=\"nav-item\"><a href=\"" + href_to(plan, page, pages[1 + s], random) + "\">" +
               pages[1 + s].title + "</a></li>\n";
    }
    // Lies under /private/, which robots_txt() disallows, so every page offers a crawler a link it
    // has to leave alone.
    out += "<li class=\"nav-item nav-account\"><a href=\"/private/account.html\">My account</a></li>\n";
    out += "</ul>\n</nav>\n";
    out += "<form class=\"search\" action=\"/search\" method=\"get\"><label for=\"q\">Search</label>"
           "<input id=\"q\" name=\"q\" type=\"search\"><button type=\"submit\">Go</button></form>\n";
    out += "</div>\n</header>\n";
    return out;
}

// Returns between 16 and 32 targets, neighbours first. Random targets may repeat, as nothing
// removes duplicates.
std::vector<std::size_t> link_targets(std::size_t id, std::size_t count, Random& random) {
    std::vector<std::size_t> targets;
    // The links to the next id form a chain, so a crawl that reaches the first article can reach
    // all later ones whatever the random links are.
    if (id + 1 < count) targets.push_back(id + 1);
    // The first article is left out because the page before it is a front page.
    if (id >= FIRST_ARTICLE + 1) targets.push_back(id - 1);
    const std::size_t wanted = random.between(14, 30);
    // The neighbours count towards the total, so a page with only one of them gets one more random
    // link instead.
    while (targets.size() < wanted + 2) {
        // Half of the links stay in the page's own section, as related articles do.
        std::size_t target = FIRST_ARTICLE + random.below(count - FIRST_ARTICLE);
        // Moves the target down to the nearest id with the same remainder as this page. For id 20
        // (remainder 4) and target 30: (30 - 4) % 8 = 2, so the target becomes 28, also remainder
        // 4.
        if (random.below(2) == 0) target -= (target - id % SECTIONS.size()) % SECTIONS.size();
        // The step down can land below the first article or on the page itself; such a target is
        // dropped and drawn again.
        if (target < FIRST_ARTICLE || target >= count || target == id) continue;
        targets.push_back(target);
    }
    return targets;
}

// Takes links off the back of inline_links as it places them, so each entry is used at most once
// over all paragraphs and the caller sees what is left.
std::string paragraph(Random& random, const Site& plan, const SitePage& page,
                      std::vector<std::size_t>& inline_links) {
    const auto& pages = plan.pages();
    std::string out = "<p>";
    const std::size_t sentences = random.between(3, 7);
    for (std::size_t s = 0; s < sentences; ++s) {
        if (s) out += ' ';
        std::string text = sentence(random);
        if (random.below(5) == 0) {
            // A sentence has at least eight words, so there is always a space to cut at.
            const auto cut = text.find(' ');
            text = "<strong>" + text.substr(0, cut) + "</strong>" + text.substr(cut);
        }
        out += text;
        // The empty test comes first, so no draw is made once the links have run out.
        if (!inline_links.empty() && random.below(3) == 0) {
            const std::size_t target = inline_links.back();
            inline_links.pop_back();
            out += " See <a href=\"" + href_to(plan, page, pages[target], random) + "\">" + escaped(pages[target].title) +
                   "</a> for more.";
        }
    }
    out += "</p>\n";
    return out;
}

// Leaves the main element open for related() to close. Links that found no place in the text stay
// in inline_links.
std::string article(const Site& plan, std::size_t id, Random& random, std::size_t target_size,
                    std::vector<std::size_t>& inline_links) {
    const auto& pages = plan.pages();
    const SitePage& page = pages[id];
    std::string out = "<main id=\"content\" class=\"container\">\n<article class=\"post\">\n";
    out += "<nav class=\"breadcrumb\" aria-label=\"Breadcrumb\"><a href=\"/\">Home</a> &rsaquo; <a href=\"" +
           href_to(plan, page, pages[1 + page.section], random) + "\">" + pages[1 + page.section].title +
           "</a> &rsaquo; <span>" + escaped(page.title) + "</span></nav>\n";
    out += "<h1>" + escaped(page.title) + "</h1>\n";
    out += "<p class=\"byline\">By <span class=\"author\">" + std::string(AUTHORS[id % AUTHORS.size()]) +
           "</span> &middot; <time datetime=\"" + date_of(id) + "\">" + date_of(id) + "</time></p>\n";
    out += "<figure class=\"hero\"><img src=\"/static/img/" + std::string(SECTIONS[page.section]) + "-" +
           std::to_string(id % 40) + ".jpg\" alt=\"" + escaped(capitalised(words(random, 6))) +
           "\" width=\"1200\" height=\"630\"><figcaption>" + escaped(capitalised(words(random, 9))) +
           "</figcaption></figure>\n";
    out += "<p class=\"lead\"><em>" + sentence(random) + " " + sentence(random) + "</em></p>\n";
    std::size_t blocks = 0;
    // The size counts the markup already written, so a small target can be met with little or no
    // body text. It is tested between whole blocks, so the result usually runs somewhat over.
    while (out.size() < target_size) {
        ++blocks;
        // Block 35 is a multiple of both 5 and 7 and gets only the h2. Lists and figures below are
        // tested separately, so block 99 has both.
        if (blocks % 5 == 0) out += "<h2>" + escaped(capitalised(words(random, random.between(3, 7)))) + "</h2>\n";
        else if (blocks % 7 == 0) out += "<h3>" + escaped(capitalised(words(random, random.between(3, 6)))) + "</h3>\n";
        if (blocks % 11 == 0) {
            out += "<ul class=\"checklist\">\n";
            // The length is drawn once, in the loop's start, and then counted down.
            for (std::size_t i = random.between(3, 6); i > 0; --i) out += "<li>" + sentence(random) + "</li>\n";
            out += "</ul>\n";
        }
        if (blocks % 9 == 0) {
            out += "<figure><img src=\"/static/img/inline-" + std::to_string(random.below(500)) +
                   ".jpg\" alt=\"" + escaped(capitalised(words(random, 5))) +
                   "\" width=\"800\" height=\"533\" loading=\"lazy\"><figcaption>" + sentence(random) +
                   "</figcaption></figure>\n";
        }
        out += paragraph(random, plan, page, inline_links);
    }
    out += "<p class=\"tags\">Tags:";
    for (std::size_t i = random.between(2, 4); i > 0; --i) {
        const auto tag = TAGS[random.below(TAGS.size())];
        // Tag links point at /search, which robots_txt() disallows; the same tag may come up twice
        // in one article.
        out += " <a rel=\"tag\" href=\"/search?tag=" + std::string(tag) + "\">" + std::string(tag) + "</a>";
    }
    out += "</p>\n</article>\n";
    return out;
}

std::string related(const Site& plan, std::size_t id, Random& random,
                    const std::vector<std::size_t>& rest) {
    const auto& pages = plan.pages();
    const SitePage& page = pages[id];
    std::string out = "<aside class=\"related\">\n<h2>Related reading</h2>\n<ul>\n";
    for (const std::size_t target : rest) {
        out += "<li><a href=\"" + href_to(plan, page, pages[target], random) + "\">" + escaped(pages[target].title) +
               "</a></li>\n";
    }
    out += "</ul>\n</aside>\n";
    out += "<nav class=\"pager\">";
    // The pager repeats the neighbour links that link_targets() put first, and leaves out
    // whichever side has no article.
    if (id > FIRST_ARTICLE) out += "<a rel=\"prev\" href=\"" + href_to(plan, page, pages[id - 1], random) + "\">Previous</a> ";
    if (id + 1 < pages.size()) out += "<a rel=\"next\" href=\"" + href_to(plan, page, pages[id + 1], random) + "\">Next</a>";
    out += "</nav>\n</main>\n";
    return out;
}

std::string footer(const Site& plan, const SitePage& page, Random& random) {
    const auto& pages = plan.pages();
    std::string out = "<footer class=\"site-footer\">\n<div class=\"container\">\n<ul class=\"footer-links\">\n";
    out += "<li><a href=\"" + href_to(plan, page, pages[9], random) + "\">About us</a></li>\n";
    out += "<li><a href=\"" + href_to(plan, page, pages[10], random) + "\">Contact</a></li>\n";
    out += "<li><a href=\"/private/newsletter.html\">Newsletter settings</a></li>\n</ul>\n";
    out += "<ul class=\"social\">\n";
    // The .example hosts are reserved names that belong to no real site; they give each page some
    // links that lead off it.
    out += "<li><a href=\"https://social.example/northwind\" rel=\"noopener\">Social</a></li>\n";
    out += "<li><a href=\"https://video.example/c/northwind\" rel=\"noopener\">Video</a></li>\n";
    out += "<li><a href=\"https://partner.example/offers?ref=nwj\" rel=\"sponsored\">Partner offers</a></li>\n</ul>\n";
    out += "<p class=\"copyright\">&copy; 2024 " + std::string(SITE_NAME) + ". All rights reserved.</p>\n";
    out += "</div>\n</footer>\n<script src=\"/static/js/site.js?v=3\" defer></script>\n</body>\n</html>\n";
    return out;
}

std::string front_page(const Site& plan, std::size_t id, Random& random) {
    // Home, section fronts, about and contact: the first pages of a section (or of every
    // section for the home page), then some text.
    const auto& pages = plan.pages();
    const SitePage& page = pages[id];
    std::string out = "<main id=\"content\" class=\"container\">\n<h1>" + escaped(page.title) + "</h1>\n";
    out += "<p class=\"lead\">" + sentence(random) + " " + sentence(random) + "</p>\n<ul class=\"cards\">\n";
    // n counts cards and target walks the articles, so skipped ones do not use up the 30. The loop
    // also ends when a small site runs out of articles.
    for (std::size_t n = 0, target = FIRST_ARTICLE; n < 30 && target < pages.size(); ++target) {
        // Section fronts are ids 1 to 8: page 4 has section 3 and lists articles such as 19, 27
        // and 35. Home, about and contact take articles of every section.
        if (id >= 1 && id <= SECTIONS.size() && pages[target].section != page.section) continue;
        out += "<li class=\"card\"><a href=\"" + href_to(plan, page, pages[target], random) + "\">" +
               escaped(pages[target].title) + "</a><p>" + sentence(random) + "</p></li>\n";
        ++n;
    }
    out += "</ul>\n";
    // Measures the main element only, without head, header or footer. Where the cards already pass
    // the size, nothing is added.
    while (out.size() < front_page_bytes(plan.options().size)) {
        out += "<h2>" + escaped(capitalised(words(random, 4))) + "</h2>\n<p>";
        for (int s = 0; s < 5; ++s) out += sentence(random) + " ";
        out += "</p>\n";
    }
    out += "</main>\n";
    return out;
}

}  // namespace

// The plan is made once here from the options parameter, not from options_, so it does not depend
// on the order in which the members are set up.
Site::Site(SiteOptions options) : options_(options), pages_(plan_pages(options.pages, options.seed)) {}

// id must be below the number of planned pages; it is used as an index without a check.
std::string Site::page_html(std::size_t id, const std::string& origin) const {
    // Each page starts its own stream, so its content does not depend on which pages were built
    // before it. The multiplier keeps neighbouring seeds apart: seed 1 with id 5 starts at
    // 1,000,008 and seed 2 with id 5 at 2,000,011.
    Random random(options_.seed * 1'000'003 + id);
    const SitePage& page = pages_[id];
    std::string html = head(page, id, origin, random) + header(*this, page, random);
    if (id < FIRST_ARTICLE) {
        html += front_page(*this, id, random);
    } else {
        auto targets = link_targets(id, pages_.size(), random);
        // A third of the links sit in the text, the rest in the related list.
        std::vector<std::size_t> inline_links(targets.begin() + static_cast<std::ptrdiff_t>(targets.size() * 2 / 3),
                                              targets.end());
        // 16 targets split into 10 here and 6 in the text. The neighbours stand at the front of
        // targets, so they land in this list.
        std::vector<std::size_t> rest(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(targets.size() * 2 / 3));
        const std::size_t text_bytes = options_.size == PageSize::Small ? random.between(500, 1'500)
                                                                        : random.between(17'000, 56'000);
        html += article(*this, id, random, text_bytes, inline_links);
        // Has to follow article(), which removes the links it placed. Adding the rest here means
        // every target is linked, however short the text was.
        rest.insert(rest.end(), inline_links.begin(), inline_links.end());
        html += related(*this, id, random, rest);
    }
    html += footer(*this, page, random);
    return html;
}

// Covers the non-page links the generated HTML contains. Rules match by prefix, so /search without
// a closing slash also covers "/search?tag=budget".
std::string Site::robots_txt(const std::string& origin) const {
    return "User-agent: *\nDisallow: /static/\nDisallow: /private/\nDisallow: /search\n\nSitemap: " + origin +
           "/sitemap.xml\n";
}

std::string Site::sitemap_xml(const std::string& origin) const {
    std::string sitemap = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    // Lists every planned page, front pages included. Paths hold only letters, digits, hyphens,
    // slashes and dots, so they need no XML escaping.
    for (const auto& page : pages_) sitemap += "<url><loc>" + origin + page.path + "</loc></url>\n";
    sitemap += "</urlset>\n";
    return sitemap;
}

std::string large_page_html(std::size_t id, std::size_t bytes) {
    Random random(0x1a29e ^ id);
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Large page " +
                      std::to_string(id) + " | " + std::string(SITE_NAME) + "</title>\n</head>\n<body>\n<p>";
    // Like a body that never ends: the same text again and again past the cap, no closing tags.
    std::string chunk;
    // The chunk must not be empty, or the loop that fills the page would never end.
    for (int s = 0; s < 12; ++s) chunk += sentence(random) + ' ';
    // The last append starts below `bytes`, so the page overruns it by less than one chunk and
    // this reserve covers all the growth.
    out.reserve(bytes + chunk.size());
    while (out.size() < bytes) out += chunk;
    return out;
}

// Links to ids 0 to count - 1; a count of 0 gives a valid page with an empty list.
std::string large_index_html(std::size_t count) {
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Large pages</title>\n"
                      "</head>\n<body>\n<ul>\n";
    for (std::size_t id = 0; id < count; ++id) {
        out += "<li><a href=\"/large/" + std::to_string(id) + ".html\">Large page " + std::to_string(id) + "</a></li>\n";
    }
    out += "</ul>\n</body>\n</html>\n";
    return out;
}

}  // namespace bench
