// The built-in "topic_cluster_graph.html": the topic-cluster page, a force-directed graph of the
// page vectors' similarity links. Plain text in which the report puts the data at "{json_data}";
// D3 comes from the pinned CDN script. Crawled text is shown with textContent; only http(s) URLs
// become links, opened with noopener and noreferrer.
#include "sitelens/templates/graph_templates.h"

namespace sitelens::templates {
namespace {

// Everything up to the point where scripts load. It stops inside the body, after the dialog
// markup, so each element exists by the time CLUSTER_SCRIPT looks it up. The ids are the contract
// between the two halves: rename one here and the script's byId returns null for it. The slider's
// value attribute also sets the threshold of the first drawing, and the number shown beside it is
// separate text that must be kept equal by hand. The sidebar width of 350 pixels is repeated in
// the script as SIDEBAR, its fallback when the chart reports no width.
constexpr std::string_view CLUSTER_HEAD = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Quillmark Topic Cluster Map</title>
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
label { display: block; font-size: 13px; margin: 8px 0 4px; }
input[type=range] { width: 100%; }
.buttons { display: flex; gap: 8px; margin-top: 10px; }
button { padding: 7px 12px; cursor: pointer; border-radius: 4px; border: 1px solid #1e3a8a; background: #1e3a8a; color: #fff; }
button.secondary { background: #fff; color: #1e3a8a; }
#sidebar p { font-size: 13px; color: #444; }
#chart { flex: 1; position: relative; background: #fafbfc; }
#chart svg { width: 100%; height: 100%; display: block; }
.label-text { font-weight: bold; fill: #1f2937; stroke: #fff; stroke-width: 3px; paint-order: stroke; pointer-events: none; }
#tooltip { position: fixed; pointer-events: none; background: rgba(255,255,255,.97); border: 1px solid #ccc; border-radius: 4px; padding: 6px 8px; font-size: 12px; display: none; max-width: 360px; box-shadow: 0 2px 6px rgba(0,0,0,.15); }
#tooltip .connections { color: #2e7d32; }
#backdrop { position: fixed; inset: 0; background: rgba(0,0,0,.45); display: none; align-items: center; justify-content: center; }
#dialog { background: #fff; border-radius: 8px; padding: 20px 24px; width: 520px; max-width: 92vw; position: relative; }
#dialog h3 { margin: 0 0 12px; }
#dialog .close-x { position: absolute; top: 8px; right: 12px; border: none; background: none; color: #333; font-size: 22px; }
.field { margin: 10px 0; }
.field .name { font-size: 12px; color: #666; }
.field .text { word-break: break-all; }
</style>
</head>
<body>
<div id="app">
<aside id="sidebar">
<h1>Topic Cluster Map</h1>
<h2>Dataset Overview</h2>
<div class="stats">
<div class="stat"><div class="label">Total Pages</div><div class="value" id="stat-pages">0</div></div>
<div class="stat"><div class="label">Total Links</div><div class="value" id="stat-links">0</div></div>
</div>
<h2>Clustering Settings</h2>
<label for="threshold">Similarity Threshold: <span id="threshold-value">0.5</span></label>
<input type="range" id="threshold" min="0" max="1" step="0.01" value="0.5">
<div class="buttons">
<button type="button" id="apply">Apply</button>
<button type="button" class="secondary" id="reset">Reset</button>
</div>
<h2>Instructions</h2>
<p>Nodes represent pages. Links represent semantic similarity based on vector embeddings.</p>
<p>Closer nodes are semantically more similar.</p>
<p>Adjust threshold to see stronger/weaker relationships.</p>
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
<div class="buttons">
<button type="button" id="d-open">Open Page</button>
<button type="button" class="secondary" id="d-close">Close</button>
</div>
</div>
</div>
)html";

// draw copies the links it keeps because d3.forceLink replaces source and target ids with node
// objects; allLinks keeps the ids for later thresholds. Degrees are counted before that
// replacement, and touches accepts both forms. Each link must name existing node ids, or forceLink
// throws. Nodes are shared between drawings and keep their positions, so the old simulation is
// stopped before the next starts. A link of value 0.8 gets distance 50 + 0.2 * 400 = 130 and
// strength 0.4. Labels need a degree of at least 5 or the 30% quantile: degrees 4, 10 and 20 give
// 4 + 6 * 0.6 = 7.6.
constexpr std::string_view CLUSTER_SCRIPT = R"html(
<script>
const graphData = {json_data};
(function () {
  "use strict";
  const COLOURS = ["#1e3a8a", "#2563eb", "#3b82f6", "#60a5fa", "#0ea5e9", "#06b6d4", "#0891b2", "#0e7490", "#155e75", "#164e63"];
  const SIDEBAR = 350;
  const nodes = (Array.isArray(graphData.nodes) ? graphData.nodes : []).map(n => Object.assign({}, n));
  const allLinks = Array.isArray(graphData.links) ? graphData.links : [];
  const byId = id => document.getElementById(id);
  const groupColour = new Map();
  const colourOf = group => {
    if (!groupColour.has(group)) groupColour.set(group, COLOURS[groupColour.size % COLOURS.length]);
    return groupColour.get(group);
  };
  function webUrl(text) {
    try { const u = new URL(text); return (u.protocol === "http:" || u.protocol === "https:") ? u.href : null; }
    catch (e) { return null; }
  }
  function labelOf(d) {
    let text = d.title ? String(d.title) : String(d.url);
    const colon = text.indexOf(": ");
    if (colon >= 0) text = text.slice(colon + 2);
    const bar = text.indexOf("|");
    if (bar >= 0) text = text.slice(0, bar);
    text = text.trim();
    const chars = Array.from(text);
    return chars.length > 40 ? chars.slice(0, 40).join("") + "..." : text;
  }
  function quantile(sorted, p) {
    if (sorted.length === 0) return 0;
    const rank = (sorted.length - 1) * p, low = Math.floor(rank), high = Math.ceil(rank);
    return sorted[low] + (sorted[high] - sorted[low]) * (rank - low);
  }

  const svg = d3.select("#graph");
  const canvas = svg.append("g");
  svg.call(d3.zoom().scaleExtent([0.2, 8]).on("zoom", e => canvas.attr("transform", e.transform)));
  const linkLayer = canvas.append("g");
  const haloLayer = canvas.append("g");
  const nodeLayer = canvas.append("g");
  const labelLayer = canvas.append("g");
  const tooltip = byId("tooltip");
  let simulation = null;

  function size() {
    const box = byId("chart").getBoundingClientRect();
    return { width: Math.max(box.width || (window.innerWidth - SIDEBAR), 1), height: Math.max(box.height || window.innerHeight, 1) };
  }

  function openDialog(d) {
    byId("d-title").textContent = d.title ? String(d.title) : "(no title)";
    const box = byId("d-url");
    box.textContent = "";
    const href = webUrl(d.url);
    if (href) {
      const a = document.createElement("a");
      a.href = href; a.target = "_blank"; a.rel = "noopener noreferrer"; a.textContent = d.url;
      box.appendChild(a);
    } else {
      box.textContent = String(d.url);
    }
    byId("d-open").onclick = () => { if (href) window.open(href, "_blank", "noopener,noreferrer"); };
    byId("backdrop").style.display = "flex";
  }
  function closeDialog() { byId("backdrop").style.display = "none"; }

  function draw(threshold) {
    const { width, height } = size();
    const links = allLinks.filter(l => l.value >= threshold).map(l => Object.assign({}, l));
    const degree = new Map(nodes.map(n => [n.id, 0]));
    links.forEach(l => { degree.set(l.source, degree.get(l.source) + 1); degree.set(l.target, degree.get(l.target) + 1); });
    const deg = d => Math.min(degree.get(d.id) || 0, 20);
    const linkedDegrees = nodes.map(n => degree.get(n.id)).filter(v => v > 0).sort((a, b) => a - b);
    const labelMin = linkedDegrees.length ? Math.max(5, quantile(linkedDegrees, 0.3)) : 5;
    byId("stat-pages").textContent = nodes.length.toLocaleString();
    byId("stat-links").textContent = links.length.toLocaleString();

    const line = linkLayer.selectAll("line").data(links).join("line")
      .attr("stroke", "#999").attr("stroke-width", d => 0.5 + 3 * d.value).attr("stroke-opacity", d => 0.2 + 0.6 * d.value);
    const halo = haloLayer.selectAll("circle").data(nodes, d => d.id).join("circle")
      .attr("r", d => 10 + 3 * Math.sqrt(deg(d))).attr("fill", "#fff").attr("opacity", 0.7);
    const radius = d => 6 + 2.5 * Math.sqrt(deg(d));
    const node = nodeLayer.selectAll("circle").data(nodes, d => d.id).join("circle")
      .attr("class", "node").attr("r", radius).attr("fill", d => colourOf(d.group))
      .attr("stroke", "#fff").attr("stroke-width", 2).style("cursor", "pointer");
    const labelled = nodes.filter(n => (degree.get(n.id) || 0) >= labelMin);
    const label = labelLayer.selectAll("text").data(labelled, d => d.id).join("text")
      .attr("class", "label-text").attr("dx", 15).attr("dy", 4)
      .attr("font-size", d => Math.min(14, 9 + Math.sqrt(degree.get(d.id) || 0)))
      .text(labelOf);

    const touches = (l, d) => (l.source.id || l.source) === d.id || (l.target.id || l.target) === d.id;
    node.on("mouseover", (event, d) => {
      const near = new Set([d.id]);
      links.forEach(l => { if (touches(l, d)) { near.add(l.source.id || l.source); near.add(l.target.id || l.target); } });
      node.transition().duration(200).attr("opacity", n => near.has(n.id) ? 1 : 0.15)
        .attr("r", n => n.id === d.id ? radius(n) * 1.5 : radius(n)).attr("stroke-width", n => n.id === d.id ? 3 : 2);
      halo.transition().duration(200).attr("opacity", n => near.has(n.id) ? 0.7 : 0.05);
      label.transition().duration(200).attr("opacity", n => near.has(n.id) ? 1 : 0.2);
      line.transition().duration(200)
        .attr("stroke", l => touches(l, d) ? "#333" : "#999")
        .attr("stroke-opacity", l => touches(l, d) ? 0.8 : 0.05)
        .attr("stroke-width", l => touches(l, d) ? 2 + 4 * l.value : 0.5 + 3 * l.value);
      const count = degree.get(d.id) || 0;
      tooltip.textContent = "";
      const strong = document.createElement("strong"); strong.textContent = d.title ? String(d.title) : "(no title)";
      const url = document.createElement("div"); url.textContent = String(d.url);
      const connections = document.createElement("div"); connections.className = "connections";
      connections.textContent = count + " connection" + (count === 1 ? "" : "s");
      tooltip.append(strong, url, connections);
      tooltip.style.display = "block";
      tooltip.style.left = (event.clientX + 14) + "px";
      tooltip.style.top = (event.clientY + 14) + "px";
    }).on("mouseout", () => {
      node.transition().duration(300).attr("opacity", 1).attr("r", radius).attr("stroke-width", 2);
      halo.transition().duration(300).attr("opacity", 0.7);
      label.transition().duration(300).attr("opacity", 1);
      line.transition().duration(300).attr("stroke", "#999")
        .attr("stroke-opacity", l => 0.2 + 0.6 * l.value).attr("stroke-width", l => 0.5 + 3 * l.value);
      tooltip.style.display = "none";
    }).on("click", (event, d) => openDialog(d));

    node.call(d3.drag()
      .on("start", (event, d) => { if (!event.active) simulation.alphaTarget(0.3).restart(); d.fx = d.x; d.fy = d.y; })
      .on("drag", (event, d) => { d.fx = event.x; d.fy = event.y; })
      .on("end", (event, d) => { if (!event.active) simulation.alphaTarget(0); d.fx = null; d.fy = null; }));

    if (simulation) simulation.stop();
    simulation = d3.forceSimulation(nodes)
      .force("link", d3.forceLink(links).id(d => d.id).distance(l => 50 + (1 - l.value) * 400).strength(l => l.value * 0.5))
      .force("charge", d3.forceManyBody().strength(-800).distanceMax(600))
      .force("center", d3.forceCenter(width / 2, height / 2))
      .force("collide", d3.forceCollide(30).strength(0.9))
      .force("x", d3.forceX(width / 2).strength(0.02))
      .force("y", d3.forceY(height / 2).strength(0.02))
      .alphaDecay(0.015)
      .on("tick", () => {
        line.attr("x1", d => d.source.x).attr("y1", d => d.source.y).attr("x2", d => d.target.x).attr("y2", d => d.target.y);
        halo.attr("cx", d => d.x).attr("cy", d => d.y);
        node.attr("cx", d => d.x).attr("cy", d => d.y);
        label.attr("x", d => d.x).attr("y", d => d.y);
      });
    simulation.alpha(1).restart();
  }

  const slider = byId("threshold");
  slider.addEventListener("input", () => { byId("threshold-value").textContent = slider.value; });
  byId("apply").addEventListener("click", () => draw(parseFloat(slider.value)));
  byId("reset").addEventListener("click", () => {
    slider.value = "0.75";
    byId("threshold-value").textContent = slider.value;
    draw(0.75);
  });
  byId("dialog-x").addEventListener("click", closeDialog);
  byId("d-close").addEventListener("click", closeDialog);
  byId("backdrop").addEventListener("click", e => { if (e.target === byId("backdrop")) closeDialog(); });
  document.addEventListener("keydown", e => { if (e.key === "Escape") closeDialog(); });
  window.addEventListener("resize", () => {
    if (!simulation) return;
    const { width, height } = size();
    simulation.force("center", d3.forceCenter(width / 2, height / 2))
      .force("x", d3.forceX(width / 2).strength(0.02)).force("y", d3.forceY(height / 2).strength(0.02));
    simulation.alpha(0.3).restart();
  });
  draw(parseFloat(slider.value));
})();
</script>
</body>
</html>
)html";

}  // namespace

// The returned view points into a string that lives until static destruction, so callers may keep
// it while the program runs but not use it from code that runs after that. Each call returns the
// same text, with the data placeholder still unfilled.
std::string_view topic_cluster_graph_template() {
    // The page is assembled once, on the first call, and concurrent first calls wait for that one
    // initialization. The order matters: the D3 tag must come before CLUSTER_SCRIPT, which uses
    // the d3 global as soon as it runs, and after CLUSTER_HEAD, which opens the document. The
    // views are turned into std::string first because + is needed to join the pieces.
    static const std::string text = std::string(CLUSTER_HEAD) + d3_script_tag() + std::string(CLUSTER_SCRIPT);
    return text;
}

}  // namespace sitelens::templates
