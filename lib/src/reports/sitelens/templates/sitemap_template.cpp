// The built-in "sitemap_graph.html": the site graph page. Plain text in which the report puts the
// graph data at "{json_data}"; D3 comes from the pinned CDN script, and without it (offline) the
// page says so. Crawled text reaches the page only as data and is shown with textContent; only
// http(s) URLs become links, opened with noopener and noreferrer.
#include "sitelens/templates/graph_templates.h"

namespace sitelens::templates {
namespace {

// Holds a complete web page as two raw strings, with the D3 script element set between them when
// they are joined. The markup and styles come first, so the script can find its elements by id as
// soon as it runs. It draws once on load and again on Apply, Reset, a tab click or a window
// resize: filter the pages, build a breadth-first tree, lay it out, draw it, fit the view. Element
// ids, data attributes and option values tie the two strings together, so a change to one of them
// in HEAD needs the same change in SCRIPT.
constexpr std::string_view HEAD = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Quillmark Site Crawl Map</title>
<style>
* { box-sizing: border-box; }
html, body { margin: 0; height: 100%; overflow: hidden; font-family: -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif; color: #222; }
#app { display: flex; height: 100vh; }
#sidebar { width: 350px; flex: 0 0 350px; background: #fff; overflow-y: auto; padding: 16px 20px; border-right: 1px solid #e0e0e0; }
#sidebar h1 { font-size: 20px; margin: 0 0 12px; }
#sidebar h2 { font-size: 14px; text-transform: uppercase; letter-spacing: .04em; color: #555; margin: 20px 0 8px; }
.stats { display: grid; grid-template-columns: 1fr 1fr; gap: 8px; }
.stat { background: #f5f7fa; border-radius: 6px; padding: 8px; }
.stat .label { font-size: 11px; color: #666; }
.stat .value { font-size: 18px; font-weight: 600; }
.tabs { display: flex; gap: 4px; margin-bottom: 8px; }
.tab { flex: 1; padding: 6px; border: 1px solid #ccc; background: #fafafa; color: #1f2937; cursor: pointer; border-radius: 4px; }
.tab.active { background: #1e3a8a; color: #fff; border-color: #1e3a8a; }
label { display: block; font-size: 13px; margin: 8px 0 4px; }
input, select { width: 100%; padding: 6px; font-size: 13px; }
.buttons { display: flex; gap: 8px; margin-top: 10px; }
button { padding: 7px 12px; cursor: pointer; border-radius: 4px; border: 1px solid #1e3a8a; background: #1e3a8a; color: #fff; }
button.secondary { background: #fff; color: #1e3a8a; }
#message { margin-top: 10px; font-size: 13px; }
#message .warning { color: #c62828; }
#message .info { color: #1565c0; }
.legend div { display: flex; align-items: center; gap: 8px; font-size: 13px; margin: 4px 0; }
.swatch { width: 12px; height: 12px; border-radius: 50%; display: inline-block; }
#chart { flex: 1; position: relative; background: #fafbfc; }
#chart svg { width: 100%; height: 100%; display: block; }
#offline { position: absolute; top: 40%; left: 10%; right: 10%; text-align: center; font-size: 16px; color: #c62828; }
.link { fill: none; stroke: #999; stroke-opacity: 0.3; stroke-width: 1px; }
.node circle { cursor: pointer; }
#tooltip { position: fixed; pointer-events: none; background: rgba(255,255,255,.97); border: 1px solid #ccc; border-radius: 4px; padding: 6px 8px; font-size: 12px; display: none; max-width: 360px; box-shadow: 0 2px 6px rgba(0,0,0,.15); }
#backdrop { position: fixed; inset: 0; background: rgba(0,0,0,.45); display: none; align-items: center; justify-content: center; }
#dialog { background: #fff; border-radius: 8px; padding: 20px 24px; width: 520px; max-width: 92vw; position: relative; }
#dialog h3 { margin: 0 0 12px; }
#dialog .close-x { position: absolute; top: 8px; right: 12px; border: none; background: none; color: #333; font-size: 22px; }
.field { margin: 10px 0; }
.field .name { font-size: 12px; color: #666; }
.field .text { word-break: break-all; }
.badge { display: inline-block; padding: 2px 8px; border-radius: 10px; font-weight: 600; }
</style>
</head>
<body>
<div id="app">
<aside id="sidebar">
<h1>Site Crawl Map</h1>
<h2>Dataset Overview</h2>
<div class="stats">
<div class="stat"><div class="label">Total Pages</div><div class="value" id="stat-total">0</div></div>
<div class="stat"><div class="label">Rendering</div><div class="value" id="stat-rendering">0</div></div>
<div class="stat"><div class="label">Max Depth</div><div class="value" id="stat-depth">0</div></div>
<div class="stat"><div class="label">Load Time</div><div class="value" id="stat-time">0ms</div></div>
</div>
<h2>Layout</h2>
<div class="tabs" id="layout-tabs">
<button type="button" class="tab active" data-layout="tree">Tree</button>
<button type="button" class="tab" data-layout="radial">Radial</button>
</div>
<div id="orientation-box">
<label>Orientation:</label>
<div class="tabs" id="orientation-tabs">
<button type="button" class="tab active" data-orientation="vertical">Vertical</button>
<button type="button" class="tab" data-orientation="horizontal">Horizontal</button>
</div>
</div>
<h2>Filtering (Required for Large Sites)</h2>
<label for="max-pages">Max Pages to Render:</label>
<input type="number" id="max-pages" value="1000" min="100" max="5000" step="100">
<label for="max-depth">Max Depth:</label>
<select id="max-depth">
<option value="2">2 Levels</option>
<option value="3" selected>3 Levels</option>
<option value="4">4 Levels</option>
<option value="5">5 Levels</option>
<option value="10">10 Levels</option>
</select>
<label for="status-filter">Status Code:</label>
<select id="status-filter">
<option value="all" selected>All Status Codes</option>
<option value="2xx">2xx - Success</option>
<option value="3xx">3xx - Redirect</option>
<option value="4xx">4xx - Client Error</option>
<option value="5xx">5xx - Server Error</option>
</select>
<label for="path-filter">Path Contains:</label>
<input type="text" id="path-filter" placeholder="e.g., /blog/">
<div class="buttons">
<button type="button" id="apply">Apply &amp; Render</button>
<button type="button" class="secondary" id="reset">Reset</button>
</div>
<div id="message"></div>
<h2>Status Codes</h2>
<div class="legend">
<div><span class="swatch" style="background:#4CAF50"></span>2xx (Success)</div>
<div><span class="swatch" style="background:#FFC107"></span>3xx (Redirect)</div>
<div><span class="swatch" style="background:#F44336"></span>4xx (Client Error)</div>
<div><span class="swatch" style="background:#9E9E9E"></span>5xx/Other</div>
</div>
</aside>
<main id="chart"><svg id="graph"></svg></main>
</div>
<div id="tooltip"></div>
<div id="backdrop">
<div id="dialog" role="dialog" aria-modal="true">
<button type="button" class="close-x" id="dialog-x" aria-label="Close">&times;</button>
<h3>Page Details</h3>
<div class="field"><div class="name">Page Title</div><div class="text" id="d-title"></div></div>
<div class="field"><div class="name">URL</div><div class="text" id="d-url"></div></div>
<div class="field"><div class="name">Status Code</div><div id="d-status"></div></div>
<div class="field"><div class="name">Hierarchy</div><div class="text" id="d-hierarchy"></div></div>
<div class="field" id="d-popularity-box"><div class="name">Link Popularity</div><div class="text" id="d-popularity"></div></div>
<div class="buttons">
<button type="button" id="d-open">Open Page</button>
<button type="button" class="secondary" id="d-copy">Copy URL</button>
<button type="button" class="secondary" id="d-close">Close</button>
</div>
</div>
</div>
)html";

// The placeholder stands as a bare JavaScript expression, so its replacement must be a JSON object
// in which no text can close the script element. Links match pages by id, and a link is kept only
// if both its ends pass the filters; only pages the root reaches over kept links are drawn. A page
// is placed under the first page that reaches it, which keeps cycles out of the tree. In the
// radial layout 9 inbound links give a radius of 3 + 2 * 3 = 9, and 36 or more reach the cap of
// 15. SIDEBAR repeats the CSS width, and Reset repeats the defaults of 1000 pages and 3 levels.
constexpr std::string_view SCRIPT = R"html(
<script>
const graphData = {json_data};
(function () {
  "use strict";
  const STATUS = {
    "2xx": { node: "#4CAF50", bg: "#e8f5e9", fg: "#2e7d32" },
    "3xx": { node: "#FFC107", bg: "#fff3e0", fg: "#f57c00" },
    "4xx": { node: "#F44336", bg: "#ffebee", fg: "#c62828" },
    "5xx": { node: "#9E9E9E", bg: "#f5f5f5", fg: "#616161" }
  };
  const category = s => s >= 200 && s <= 299 ? "2xx" : s >= 300 && s <= 399 ? "3xx" : s >= 400 && s <= 499 ? "4xx" : "5xx";
  const SIDEBAR = 350;
  const state = { layout: "tree", orientation: "vertical", radial: false };
  const nodes = Array.isArray(graphData.nodes) ? graphData.nodes : [];
  const links = Array.isArray(graphData.links) ? graphData.links : [];
  const byId = id => document.getElementById(id);
  const fmt = n => Number(n).toLocaleString();
  const titleOf = d => (d.title === null || d.title === undefined || d.title === "") ? "(no title)" : String(d.title);

  // Without the charting script (offline, or a blocked network) nothing can be drawn: say so.
  if (typeof d3 === "undefined") {
    const text = "The charting script (D3) could not be loaded, so the site map cannot be drawn. " +
      "It comes from the internet: open this page with a network connection.";
    byId("stat-total").textContent = fmt(nodes.length);
    ["stat-rendering", "stat-depth", "stat-time"].forEach(id => { byId(id).textContent = "\u2013"; });
    const notice = document.createElement("div");
    notice.className = "warning";
    notice.textContent = text;
    byId("message").appendChild(notice);
    byId("graph").style.display = "none";
    const box = document.createElement("div");
    box.id = "offline";
    box.textContent = text;
    byId("chart").appendChild(box);
    return;
  }

  // Only http and https URLs ever become links.
  function webUrl(text) {
    try { const u = new URL(text); return (u.protocol === "http:" || u.protocol === "https:") ? u.href : null; }
    catch (e) { return null; }
  }
  function openPage(text) {
    const href = webUrl(text);
    if (href) window.open(href, "_blank", "noopener,noreferrer");
  }

  const svg = d3.select("#graph");
  const canvas = svg.append("g");
  const zoom = d3.zoom().scaleExtent([0.1, 4]).on("zoom", e => canvas.attr("transform", e.transform));
  svg.call(zoom);
  const tooltip = byId("tooltip");

  function area() {
    const box = byId("chart").getBoundingClientRect();
    return { width: Math.max(box.width || (window.innerWidth - SIDEBAR), 1), height: Math.max(box.height || window.innerHeight, 1) };
  }

  function filtered() {
    const limit = Math.max(1, parseInt(byId("max-pages").value, 10) || 1000);
    const status = byId("status-filter").value;
    const path = byId("path-filter").value.toLowerCase();
    const kept = nodes.filter(n => (status === "all" || category(n.status) === status) &&
      (path === "" || String(n.url).toLowerCase().includes(path))).slice(0, limit);
    const ids = new Set(kept.map(n => n.id));
    const keptLinks = links.filter(l => ids.has(l.source) && ids.has(l.target));
    const message = byId("message");
    message.textContent = "";
    const notice = document.createElement("div");
    if (nodes.length > limit && status === "all" && path === "") {
      notice.className = "warning";
      notice.textContent = "Large dataset (" + fmt(nodes.length) + " pages). Showing " + fmt(kept.length) + ". Use filters!";
      message.appendChild(notice);
    } else if (kept.length < nodes.length) {
      notice.className = "info";
      notice.textContent = "Filtered: " + fmt(nodes.length) + " \u2192 " + fmt(kept.length) + " pages";
      message.appendChild(notice);
    }
    return { kept, keptLinks, limit };
  }

  // Breadth first from the root, in link order, up to the depth choice and the page limit. The
  // root is the start URL's node when it passed the filters; else the first node no other page
  // links to (a link to itself does not count), else the first node.
  function buildTree(kept, keptLinks, limit) {
    if (kept.length === 0) return null;
    const inbound = new Map(kept.map(n => [n.id, 0]));
    const fromOthers = new Map(kept.map(n => [n.id, 0]));
    const outgoing = new Map(kept.map(n => [n.id, []]));
    keptLinks.forEach(l => {
      inbound.set(l.target, inbound.get(l.target) + 1);
      if (l.source !== l.target) fromOthers.set(l.target, fromOthers.get(l.target) + 1);
      outgoing.get(l.source).push(l.target);
    });
    const byNodeId = new Map();
    kept.forEach(n => { if (!byNodeId.has(n.id)) byNodeId.set(n.id, n); });
    const start = typeof graphData.root === "string" ? byNodeId.get(graphData.root) : undefined;
    const rootNode = start || kept.find(n => fromOthers.get(n.id) === 0) || kept[0];
    const maxDepth = parseInt(byId("max-depth").value, 10) || 3;
    const root = { data: rootNode, inbound: inbound.get(rootNode.id), children: [], depth: 0 };
    const seen = new Set([rootNode.id]);
    const queue = [root];
    let count = 1;
    while (queue.length > 0) {
      const item = queue.shift();
      if (item.depth >= maxDepth) continue;
      for (const target of outgoing.get(item.data.id)) {
        if (count >= limit) break;
        if (seen.has(target)) continue;
        seen.add(target);
        const child = { data: byNodeId.get(target), inbound: inbound.get(target), children: [], depth: item.depth + 1 };
        item.children.push(child);
        queue.push(child);
        count += 1;
      }
    }
    return root;
  }

  function fitView(width, height) {
    const box = canvas.node().getBBox();
    if (!box || box.width === 0 || box.height === 0) return;
    const scale = Math.max(0.1, Math.min(4, 0.9 / Math.max(box.width / width, box.height / height)));
    const tx = width / 2 - scale * (box.x + box.width / 2);
    const ty = height / 2 - scale * (box.y + box.height / 2);
    svg.transition().duration(750).call(zoom.transform, d3.zoomIdentity.translate(tx, ty).scale(scale));
  }

  function showTooltip(event, d) {
    tooltip.textContent = "";
    const strong = document.createElement("strong");
    strong.textContent = titleOf(d.data.data);
    const hint = document.createElement("div");
    hint.textContent = "Click for details";
    tooltip.appendChild(strong);
    tooltip.appendChild(hint);
    tooltip.style.display = "block";
    tooltip.style.left = (event.clientX + 14) + "px";
    tooltip.style.top = (event.clientY + 14) + "px";
  }

  function openDialog(d, radial) {
    const page = d.data.data;
    byId("d-title").textContent = titleOf(page);
    const urlBox = byId("d-url");
    urlBox.textContent = "";
    const href = webUrl(page.url);
    if (href) {
      const a = document.createElement("a");
      a.href = href; a.target = "_blank"; a.rel = "noopener noreferrer"; a.textContent = page.url;
      urlBox.appendChild(a);
    } else {
      urlBox.textContent = String(page.url);
    }
    const colours = STATUS[category(page.status)];
    const badge = document.createElement("span");
    badge.className = "badge";
    badge.style.background = colours.bg;
    badge.style.color = colours.fg;
    badge.textContent = String(page.status);
    byId("d-status").textContent = "";
    byId("d-status").appendChild(badge);
    const hierarchy = byId("d-hierarchy");
    hierarchy.textContent = "";
    ["Depth: " + d.depth + " levels from root",
     "Parent: " + (d.parent ? d.parent.data.data.url : "None (Root)"),
     "Children: " + (d.children ? d.children.length : 0) + " pages"].forEach(line => {
      const div = document.createElement("div"); div.textContent = line; hierarchy.appendChild(div);
    });
    byId("d-popularity-box").style.display = radial ? "block" : "none";
    const inbound = d.data.inbound;
    byId("d-popularity").textContent = inbound + " inbound link" + (inbound === 1 ? "" : "s");
    byId("d-open").onclick = () => openPage(page.url);
    byId("d-copy").onclick = () => {
      const done = () => alert("URL copied to clipboard!");
      if (navigator.clipboard) navigator.clipboard.writeText(String(page.url)).then(done, done); else done();
    };
    byId("backdrop").style.display = "flex";
  }
  function closeDialog() { byId("backdrop").style.display = "none"; }

  function render() {
    const started = performance.now();
    canvas.selectAll("*").remove();
    const { width, height } = area();
    const { kept, keptLinks, limit } = filtered();
    const tree = buildTree(kept, keptLinks, limit);
    byId("stat-total").textContent = fmt(nodes.length);
    byId("stat-rendering").textContent = fmt(kept.length);
    if (!tree) {
      byId("stat-depth").textContent = "0";
      byId("stat-time").textContent = Math.round(performance.now() - started) + "ms";
      return;
    }
    const root = d3.hierarchy(tree, d => d.children);
    const radial = state.layout === "radial";
    if (radial) {
      const R = Math.max(Math.min(width, height) / 2 - 100, 10);
      d3.cluster().size([2 * Math.PI, R]).separation((a, b) => (a.parent === b.parent ? 1 : 2) / (a.depth + 1))(root);
      const all = root.descendants();
      const greatest = Math.max(1, d3.max(all, d => d.depth));
      all.forEach(d => {
        d.r = d.depth === 0 ? 10 : Math.min(3 + 2 * Math.sqrt(d.data.inbound), 15);
        const angle = d.x - Math.PI / 2;
        const distance = (d.y / R) * 0.85 * R * Math.pow(1.4, d.depth);
        d.x = width / 2 + distance * Math.cos(angle);
        d.y = height / 2 + distance * Math.sin(angle);
      });
      d3.forceSimulation(all)
        .force("collide", d3.forceCollide(d => d.r + 2))
        .force("radial", d3.forceRadial(d => (d.depth / greatest) * 0.85 * R * Math.pow(1.4, d.depth), width / 2, height / 2).strength(0.5))
        .stop().tick(50);
    } else if (state.orientation === "vertical") {
      d3.tree().size([Math.max(width - 200, 1), Math.max(height - 200, 1)]).separation((a, b) => a.parent === b.parent ? 1 : 1.2)(root);
      root.descendants().forEach(d => { d.x = d.x + 100; d.y = d.depth * 120 + 100; d.r = d.depth === 0 ? 8 : 5; });
    } else {
      d3.tree().size([Math.max(height - 200, 1), Math.max(width - 200, 1)]).separation((a, b) => a.parent === b.parent ? 1 : 1.2)(root);
      root.descendants().forEach(d => { const along = d.x; d.x = d.depth * 180 + 100; d.y = along + 100; d.r = d.depth === 0 ? 8 : 5; });
    }
    const treeLinks = root.links();
    const path = l => {
      if (radial) {
        const dx = l.target.x - l.source.x, dy = l.target.y - l.source.y, dr = Math.sqrt(dx * dx + dy * dy);
        return "M" + l.source.x + "," + l.source.y + "A" + dr + "," + dr + " 0 0,1 " + l.target.x + "," + l.target.y;
      }
      if (state.orientation === "vertical") {
        const my = (l.source.y + l.target.y) / 2;
        return "M" + l.source.x + "," + l.source.y + "C" + l.source.x + "," + my + " " + l.target.x + "," + my + " " + l.target.x + "," + l.target.y;
      }
      const mx = (l.source.x + l.target.x) / 2;
      return "M" + l.source.x + "," + l.source.y + "C" + mx + "," + l.source.y + " " + mx + "," + l.target.y + " " + l.target.x + "," + l.target.y;
    };
    const linkPaths = canvas.append("g").selectAll("path").data(treeLinks).join("path").attr("class", "link").attr("d", path);
    const nodeGroups = canvas.append("g").selectAll("g").data(root.descendants()).join("g")
      .attr("class", "node").attr("transform", d => "translate(" + d.x + "," + d.y + ")");
    const circles = nodeGroups.append("circle").attr("r", d => d.r)
      .attr("fill", d => STATUS[category(d.data.data.status)].node).attr("stroke", "#fff").attr("stroke-width", 1.5);
    nodeGroups
      .on("mouseover", (event, d) => {
        const line = new Set(d.ancestors());
        circles.attr("opacity", n => line.has(n) ? 1 : 0.2).attr("stroke", n => line.has(n) ? "#222" : "#fff")
          .attr("stroke-width", n => line.has(n) ? 2.5 : 1.5);
        linkPaths.style("stroke", l => line.has(l.source) && line.has(l.target) ? "#4CAF50" : null)
          .style("stroke-opacity", l => line.has(l.source) && line.has(l.target) ? 0.8 : null)
          .style("stroke-width", l => line.has(l.source) && line.has(l.target) ? "2px" : null);
        showTooltip(event, d);
      })
      .on("mousemove", (event, d) => showTooltip(event, d))
      .on("mouseout", () => {
        circles.attr("opacity", 1).attr("stroke", "#fff").attr("stroke-width", 1.5);
        linkPaths.style("stroke", null).style("stroke-opacity", null).style("stroke-width", null);
        tooltip.style.display = "none";
      })
      .on("click", (event, d) => openDialog(d, radial));
    byId("stat-depth").textContent = String(root.height);
    byId("stat-time").textContent = Math.round(performance.now() - started) + "ms";
    fitView(width, height);
  }

  document.querySelectorAll("#layout-tabs .tab").forEach(tab => tab.addEventListener("click", () => {
    document.querySelectorAll("#layout-tabs .tab").forEach(t => t.classList.toggle("active", t === tab));
    state.layout = tab.dataset.layout;
    byId("orientation-box").style.display = state.layout === "radial" ? "none" : "block";
    render();
  }));
  document.querySelectorAll("#orientation-tabs .tab").forEach(tab => tab.addEventListener("click", () => {
    document.querySelectorAll("#orientation-tabs .tab").forEach(t => t.classList.toggle("active", t === tab));
    state.orientation = tab.dataset.orientation;
    render();
  }));
  byId("apply").addEventListener("click", render);
  byId("reset").addEventListener("click", () => {
    byId("status-filter").value = "all";
    byId("path-filter").value = "";
    byId("max-depth").value = "3";
    byId("max-pages").value = "1000";
    render();
  });
  byId("dialog-x").addEventListener("click", closeDialog);
  byId("d-close").addEventListener("click", closeDialog);
  byId("backdrop").addEventListener("click", e => { if (e.target === byId("backdrop")) closeDialog(); });
  document.addEventListener("keydown", e => { if (e.key === "Escape") closeDialog(); });
  window.addEventListener("resize", render);
  render();
})();
</script>
</body>
</html>
)html";

}  // namespace

// Returns the page with "{json_data}" still in it. The styles and the script are full of single
// braces, so the data has to go in by plain text replacement; a format function such as
// fmt::format would take those braces for fields of its own.
std::string_view sitemap_graph_template() {
    // The order matters: scripts of this kind run in document order, and SCRIPT tests for d3 as
    // soon as it starts, so with the D3 element after it the page would always show its offline
    // notice. The static is built on the first call, also when several threads make that call at
    // once, and later calls reuse it.
    static const std::string text = std::string(HEAD) + d3_script_tag() + std::string(SCRIPT);
    // The view points into the static string, so it stays valid after the return and until the
    // program's static objects are destroyed. A caller that fills in the data needs its own copy
    // of the text.
    return text;
}

}  // namespace sitelens::templates
