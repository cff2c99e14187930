// Renders www/api/openapi.yaml as one self-contained HTML page, www/api/index.html: no script,
// no fonts, nothing fetched from anywhere, so it reads the same on a till with no internet.
//
//   node render_api_docs.mjs           writes www/api/index.html
//   node render_api_docs.mjs --stdout  prints the page (the tests compare it with the file)

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import YAML from 'yaml';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const kMethods = ['get', 'post', 'put', 'patch', 'delete', 'options', 'head', 'trace'];

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

function inline(text) {
  return escapeHtml(text)
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>');
}

// The little Markdown the document uses: paragraphs, "- " lists, `code` and **bold**.
function markdown(text = '') {
  const blocks = [];
  let list = null;
  let paragraph = [];
  const flush = () => {
    if (paragraph.length) blocks.push(`<p>${inline(paragraph.join(' '))}</p>`);
    paragraph = [];
  };
  const closeList = () => {
    if (list) blocks.push(`<ul>${list.map((item) => `<li>${inline(item)}</li>`).join('')}</ul>`);
    list = null;
  };
  for (const line of text.split('\n')) {
    if (line.trim() === '') { flush(); closeList(); continue; }
    if (line.startsWith('- ')) { flush(); (list ??= []).push(line.slice(2)); continue; }
    if (list && line.startsWith('  ')) { list[list.length - 1] += ` ${line.trim()}`; continue; }
    closeList();
    paragraph.push(line.trim());
  }
  flush();
  closeList();
  return blocks.join('\n');
}

function refName(ref) {
  return ref.split('/').pop();
}

function resolve(doc, object) {
  if (!object?.$ref) return object;
  return resolve(doc, object.$ref.slice(2).split('/').reduce((o, k) => o[k], doc));
}

// A schema in a few words, with links to the named schemas.
function typeText(schema) {
  if (!schema) return '';
  if (Object.keys(schema).length === 0) return 'anything';
  if (schema.$ref) return `<a href="#schema-${refName(schema.$ref)}">${refName(schema.$ref)}</a>`;
  if ('const' in schema) return `exactly <code class="literal">${escapeHtml(JSON.stringify(schema.const))}</code>`;
  if (schema.enum) return `one of ${schema.enum.map((v) => `<code class="literal">${escapeHtml(JSON.stringify(v))}</code>`).join(', ')}`;
  const types = [schema.type].flat().filter(Boolean);
  const words = types.map((t) => {
    if (t === 'array') return `list of ${typeText(schema.items)}`;
    if (t === 'integer') return `integer${schema.format ? ` (${schema.format})` : ''}`;
    if (t === 'string' && schema.contentSchema) return `${typeText(schema.contentSchema)} as JSON text`;
    if (t === 'string' && schema.contentMediaType) return 'bytes';
    if (t === 'string' && schema.pattern) return `text matching <code>${escapeHtml(schema.pattern)}</code>`;
    if (t === 'null') return 'null';
    if (t === 'object' && schema.properties && !schema.$ref) return 'object (below)';
    return t === 'string' ? 'text' : t;
  });
  let text = words.join(' or ');
  if (schema.minimum !== undefined) text += `, at least ${schema.minimum}`;
  if (schema.default !== undefined) text += `, default ${escapeHtml(JSON.stringify(schema.default))}`;
  return text;
}

function propertiesTable(schema) {
  const required = new Set(schema.required ?? []);
  const rows = Object.entries(schema.properties ?? {}).map(([name, p]) => `
      <tr><td><code>${escapeHtml(name)}</code></td><td>${typeText(p)}${p.type === 'object' && p.properties
        ? `: ${Object.entries(p.properties).map(([n, q]) => `<code>${escapeHtml(n)}</code> ${typeText(q)}`).join(', ')}` : ''}</td>
        <td>${required.has(name) ? 'always' : 'optional'}</td><td>${inline(p.description ?? '')}</td></tr>`).join('');
  return `<table><thead><tr><th>Key</th><th>Type</th><th>Present</th><th>Meaning</th></tr></thead><tbody>${rows}</tbody></table>`;
}

function example(value) {
  // A JSON answer documented as text is shown as the JSON it holds.
  if (typeof value === 'string' && /^[[{]/.test(value)) value = JSON.parse(value);
  return `<pre class="example">${escapeHtml(JSON.stringify(value, null, 2))}</pre>`;
}

function operationId(method, key) {
  return `op-${method}-${key.replace(/[^a-z0-9]+/gi, '-').replace(/^-|-$/g, '')}`;
}

function renderOperation(doc, key, method, op, pathParameters) {
  const guarded = !(op.security && op.security.length === 0);
  const methodLabel = op['x-other-methods'] ? 'ANY OTHER' : method.toUpperCase();
  const parts = [`<section class="operation" id="${operationId(method, key)}">
    <h3><span class="method ${method}">${methodLabel}</span> <code>${escapeHtml(key)}</code> <span class="summary">${escapeHtml(op.summary ?? '')}</span></h3>
    <p class="auth">${guarded ? 'Needs Basic authentication.' : 'No credentials needed.'}</p>
    ${markdown(op.description)}`];
  const parameters = [...(pathParameters ?? []), ...(op.parameters ?? [])].map((p) => resolve(doc, p));
  if (parameters.length) {
    parts.push(`<h4>Parameters</h4><table><thead><tr><th>Name</th><th>In</th><th>Type</th><th>Meaning</th></tr></thead><tbody>${
      parameters.map((p) => `<tr><td><code>${escapeHtml(p.name)}</code></td><td>${p.in}</td><td>${typeText(p.schema)}</td><td>${inline(p.description ?? '')}</td></tr>`).join('')}</tbody></table>`);
  }
  if (op.requestBody) {
    const body = resolve(doc, op.requestBody);
    parts.push(`<h4>Request body${body.required ? '' : ' (optional)'}</h4>`);
    if (body.description) parts.push(markdown(body.description));
    for (const [media, content] of Object.entries(body.content)) {
      parts.push(`<p><code>${escapeHtml(media)}</code>: ${typeText(content.schema)}</p>`);
      if (content.example !== undefined) parts.push(example(content.example));
    }
  }
  parts.push('<h4>Answers</h4><table class="answers"><thead><tr><th>Status</th><th>Meaning</th><th>Headers</th><th>Body</th></tr></thead><tbody>');
  for (const [status, reference] of Object.entries(op.responses)) {
    const response = resolve(doc, reference);
    const headers = Object.entries(response.headers ?? {}).map(([name, h]) => {
      const header = resolve(doc, h);
      return `<code>${escapeHtml(name)}</code>: ${typeText(header.schema)}`;
    }).join('<br>');
    const content = response.content
      ? Object.entries(response.content).map(([media, c]) => `<code>${escapeHtml(media)}</code>: ${typeText(c.schema)}`).join('<br>')
        + (response['x-may-be-empty'] ? '<br>or empty' : '')
      : 'empty, no Content-Type';
    parts.push(`<tr><td class="status">${status}</td><td>${markdown(response.description)}</td><td>${headers}</td><td>${content}</td></tr>`);
  }
  parts.push('</tbody></table>');
  for (const [status, reference] of Object.entries(op.responses)) {
    for (const [media, c] of Object.entries(resolve(doc, reference).content ?? {})) {
      if (c.example !== undefined) parts.push(`<p class="example-label">Example answer ${status}, <code>${escapeHtml(media)}</code>:</p>${example(c.example)}`);
    }
  }
  parts.push('</section>');
  return parts.join('\n');
}

export function renderApiDocs(doc) {
  const byTag = new Map(doc.tags.map((t) => [t.name, []]));
  for (const [key, item] of Object.entries(doc.paths)) {
    for (const method of kMethods) {
      if (item[method]) byTag.get(item[method].tags[0]).push({ key, method, op: item[method], parameters: item.parameters });
    }
  }
  const contents = doc.tags.map((t) => `<li><a href="#tag-${t.name.replace(/\W+/g, '-')}">${escapeHtml(t.name)}</a><ul>${
    byTag.get(t.name).map(({ key, method, op }) => `<li><a href="#${operationId(method, key)}"><span class="method ${method}">${
      op['x-other-methods'] ? 'ANY' : method.toUpperCase()}</span> ${escapeHtml(key)}</a></li>`).join('')}</ul></li>`).join('');
  const tags = doc.tags.map((t) => `<section class="tag" id="tag-${t.name.replace(/\W+/g, '-')}"><h2>${escapeHtml(t.name)}</h2>${markdown(t.description)}
    ${byTag.get(t.name).map(({ key, method, op, parameters }) => renderOperation(doc, key, method, op, parameters)).join('\n')}</section>`).join('\n');
  const schemas = Object.entries(doc.components.schemas).map(([name, s]) => `<section class="schema" id="schema-${name}">
    <h3>${escapeHtml(name)}</h3>${markdown(s.description)}<p>${typeText({ ...s, properties: undefined })}${
      s.additionalProperties === false ? '; no other keys' : ''}</p>${s.properties ? propertiesTable(s) : ''}</section>`).join('\n');
  return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(doc.info.title)} API ${escapeHtml(doc.info.version)}</title>
<!-- Made from openapi.yaml by tests/browser/render_api_docs.mjs (scripts/build-api-docs); do not edit. -->
<style>
body { font-family: system-ui, "DejaVu Sans", sans-serif; margin: 0; color: #1d2433; background: #f4f6f9; line-height: 1.45; }
header { background: #1f6f5c; color: #fff; padding: 1rem 1.5rem; }
header a { color: #fff; }
main { max-width: 1100px; margin: 0 auto; padding: 1rem 1.5rem 3rem; }
nav.contents { background: #fff; border: 1px solid #d6dae2; border-radius: 8px; padding: 0.5rem 1rem; }
nav.contents ul { list-style: none; padding-left: 1rem; }
section.operation, section.schema { background: #fff; border: 1px solid #d6dae2; border-radius: 8px; padding: 0.5rem 1rem; margin: 1rem 0; }
h2 { margin-top: 2rem; border-bottom: 2px solid #1f6f5c; }
h3 { font-size: 1.1rem; }
.summary { font-weight: normal; color: #5b6475; }
.method { display: inline-block; min-width: 4.5em; text-align: center; font-size: 0.8rem; font-weight: 700; border-radius: 4px; padding: 0.1rem 0.3rem; color: #fff; background: #5b6475; }
.method.get { background: #1f6f5c; } .method.post { background: #1c5fa8; } .method.delete { background: #a3261b; }
.auth { color: #5b6475; font-size: 0.9rem; }
table { border-collapse: collapse; width: 100%; margin: 0.5rem 0; font-size: 0.95rem; }
th, td { border: 1px solid #d6dae2; padding: 0.3rem 0.5rem; text-align: left; vertical-align: top; }
th { background: #f4f6f9; }
td p { margin: 0 0 0.3rem; }
td.status { font-weight: 700; }
code { background: #eef1f5; padding: 0 0.2rem; border-radius: 3px; }
code.literal { white-space: pre-wrap; }
pre.example { background: #1d2433; color: #e8ecf2; padding: 0.6rem; border-radius: 6px; overflow-x: auto; }
</style>
</head>
<body>
<header><h1>${escapeHtml(doc.info.title)} API <small>${escapeHtml(doc.info.version)}</small></h1>
<p>${escapeHtml(doc.info.summary ?? '')} Machine-readable: <a href="openapi.yaml">openapi.yaml</a> (OpenAPI ${escapeHtml(doc.openapi)}). <a href="../">Back office</a>.</p></header>
<main>
${markdown(doc.info.description)}
<nav class="contents" aria-label="Contents"><h2>Contents</h2><ul>${contents}<li><a href="#schemas">Records</a></li></ul></nav>
${tags}
<section id="schemas"><h2>Records</h2>
${schemas}
</section>
</main>
</body>
</html>
`;
}

const isMain = process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url);
if (isMain) {
  const doc = YAML.parse(fs.readFileSync(path.join(root, 'www/api/openapi.yaml'), 'utf8'));
  const html = renderApiDocs(doc);
  if (process.argv.includes('--stdout')) process.stdout.write(html);
  else fs.writeFileSync(path.join(root, 'www/api/index.html'), html);
}
