// Checks one HTTP answer against www/api/openapi.yaml: the request must reach a documented
// operation, the status must be one of its documented responses, and the headers, content
// type and body must be what that response describes.

import fs from 'node:fs';
import path from 'node:path';
import Ajv2020 from 'ajv/dist/2020.js';
import YAML from 'yaml';
import { sourceDir } from './possum_server.mjs';

const kSchemaBase = 'https://possum.invalid/schemas';
const kMethods = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];

export function loadDocument() {
  return YAML.parse(fs.readFileSync(path.join(sourceDir, 'www/api/openapi.yaml'), 'utf8'));
}

// Local schema references point into one schema document that holds every component schema.
function rewriteRefs(value) {
  if (Array.isArray(value)) return value.map(rewriteRefs);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const [k, v] of Object.entries(value)) {
    out[k] = k === '$ref' && typeof v === 'string' && v.startsWith('#/components/schemas/')
      ? `${kSchemaBase}#/$defs/${v.slice('#/components/schemas/'.length)}`
      : rewriteRefs(v);
  }
  return out;
}

// The request path as possum cleans it before routing: slashes collapsed, . and .. resolved.
export function cleanPath(p) {
  const parts = [];
  for (const part of p.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return `/${parts.join('/')}${p.endsWith('/') && parts.length ? '/' : ''}`;
}

export class OpenApiChecker {
  constructor(document = loadDocument()) {
    this.doc = document;
    this.ajv = new Ajv2020({ allErrors: true, strict: true });
    this.ajv.addFormat('int64', { type: 'number', validate: (n) => Number.isInteger(n) });
    this.ajv.addSchema({ $id: kSchemaBase, $defs: rewriteRefs(document.components.schemas) });
    this.exercised = new Set();
  }

  resolve(object) {
    if (!object?.$ref) return object;
    const target = object.$ref.slice(2).split('/').reduce((o, key) => o[key], this.doc);
    return this.resolve(target);
  }

  compile(schema) {
    return this.ajv.compile(rewriteRefs(schema));
  }

  // The documented path and operation that serve method and raw request path, the way
  // possum's router picks a handler: an exact path first, then a template of as many segments
  // (the most literal segments winning), then, for deeper paths that no template can name,
  // the longest subtree.
  operationFor(method, rawPath) {
    const cleaned = cleanPath(rawPath.split('?')[0]);
    const keys = Object.keys(this.doc.paths);
    let key = keys.find((k) => !k.includes('{') && k === cleaned);
    const segments = cleaned.split('/').filter(Boolean);
    if (!key) {
      key = keys.filter((k) => k.includes('{'))
        .map((k) => ({ k, parts: k.split('/').filter(Boolean) }))
        .filter(({ parts }) => parts.length === segments.length &&
          parts.every((p, i) => p.startsWith('{') || p === segments[i]))
        .sort((a, b) => literals(b.parts) - literals(a.parts))[0]?.k;
    }
    if (!key) {
      const subtrees = keys.filter((k) => k.includes('{'))
        .map((k) => ({ k, prefix: k.slice(0, k.indexOf('{')) }))
        .filter(({ prefix }) => cleaned.startsWith(prefix) && cleaned.length > prefix.length)
        .sort((a, b) => b.prefix.length - a.prefix.length || b.k.length - a.k.length);
      key = subtrees[0]?.k;
    }
    if (!key) return { error: `no documented path serves ${cleaned}` };
    const item = this.doc.paths[key];
    // Methods are matched case-sensitively: a lower-case get is one of the "other" methods.
    let name = method.toLowerCase();
    if (!(name in item) || method !== method.toUpperCase()) {
      name = kMethods.find((m) => item[m]?.['x-other-methods']);
    }
    if (!name) return { error: `${method} ${key} is not documented` };
    return { key, name, operation: item[name] };
  }

  // Returns the list of ways in which the answer differs from the document (empty when none).
  check({ method, path: rawPath }, { status, headers, body }) {
    const found = this.operationFor(method, rawPath);
    if (found.error) return [found.error];
    const where = `${method} ${rawPath} (${found.name} ${found.key}) ${status}`;
    this.exercised.add(`${found.name} ${found.key}`);
    const response = this.resolve(found.operation.responses[String(status)]);
    if (!response) return [`${where}: status not documented`];
    const problems = [];
    for (const [name, declared] of Object.entries(response.headers ?? {})) {
      const header = this.resolve(declared);
      const value = headers[name.toLowerCase()];
      if (value === undefined) {
        if (header.required) problems.push(`${where}: header ${name} missing`);
        continue;
      }
      const validate = this.compile(header.schema);
      if (!validate(value)) problems.push(`${where}: header ${name}: ${JSON.stringify(value)} ${this.ajv.errorsText(validate.errors)}`);
    }
    const type = headers['content-type'];
    if (response['x-may-be-empty'] && body.length === 0 && type === undefined) return problems;
    if (!response.content) {
      if (body.length !== 0) problems.push(`${where}: documented without a body, got ${JSON.stringify(body.toString().slice(0, 60))}`);
      if (type !== undefined) problems.push(`${where}: documented without a body, got Content-Type ${type}`);
      return problems;
    }
    const media = Object.keys(response.content).find((m) => mediaMatches(m, type));
    if (!media) return [...problems, `${where}: Content-Type ${type} is none of ${Object.keys(response.content).join(', ')}`];
    const schema = this.resolve(response.content[media].schema);
    if (schema.contentMediaType === 'application/json' && schema.contentSchema) {
      const problem = this.checkJsonText(schema, body.toString('utf8'));
      return problem ? [...problems, `${where}: ${problem}`] : problems;
    }
    if (schema.contentMediaType) return problems;  // bytes of a file: typed, not parsed
    let value = body.toString('utf8');
    if (isJsonRecord(schema, this)) {
      try {
        value = JSON.parse(value);
      } catch {
        return [...problems, `${where}: body is not JSON: ${JSON.stringify(value.slice(0, 80))}`];
      }
    }
    const validate = this.compile(response.content[media].schema);
    if (!validate(value)) {
      problems.push(`${where}: body ${JSON.stringify(value).slice(0, 200)}: ${this.ajv.errorsText(validate.errors)}`);
    }
    return problems;
  }

  // A text documented as JSON (contentMediaType application/json) must parse and fit its
  // contentSchema. Returns what is wrong, or null.
  checkJsonText(schema, text) {
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      return `body is not JSON: ${JSON.stringify(text.slice(0, 80))}`;
    }
    const validate = this.compile(schema.contentSchema);
    if (validate(value)) return null;
    return `body ${JSON.stringify(value).slice(0, 200)}: ${this.ajv.errorsText(validate.errors)}`;
  }

  operations() {
    return Object.entries(this.doc.paths).flatMap(([key, item]) =>
      kMethods.filter((m) => item[m]).map((m) => `${m} ${key}`));
  }
}

function literals(parts) {
  return parts.filter((p) => !p.startsWith('{')).length;
}

function mediaMatches(documented, actual) {
  if (actual === undefined) return false;
  if (documented === actual) return true;
  const bare = actual.split(';')[0].trim();
  if (documented === '*/*') return true;
  return documented.endsWith('/*') && bare.startsWith(documented.slice(0, -1));
}

function isJsonRecord(schema, checker) {
  const s = checker.resolve(schema);
  const types = [s.type].flat();
  return types.includes('object') || types.includes('array');
}
