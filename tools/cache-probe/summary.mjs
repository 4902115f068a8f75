// node summary.mjs SUITE_DIR RESULTS.json
// Counts a run's results on the tests that apply to a private cache, the
// ones the suite's own result page lists for a browser-type cache: every
// test but those only an intermediary (a CDN, a shared cache) is judged on
// (`cdn_only`) and those a browser-type cache is not run on
// (`browser_skip`); the tests only a browser runs stay in the count, as
// untested here. Each is judged as that page judges it: a test whose
// dependency did not pass, whose setup failed (or asked for a retry), or
// whose harness failed is neither passed nor failed.
import { readFileSync } from 'fs'
import { pathToFileURL } from 'url'
import path from 'path'

const [suiteDir, resultsFile] = process.argv.slice(2)
const { default: suites } = await import(pathToFileURL(path.resolve(suiteDir, 'tests/index.mjs')))
const results = JSON.parse(readFileSync(resultsFile, 'utf8'))

const byId = new Map()
for (const suite of suites) for (const test of suite.tests) byId.set(test.id, test)

function appliesToAPrivateCache (test) {
  return test.cdn_only !== true && test.browser_skip !== true
}

function passes (id) {
  const outcome = classify(id)
  return outcome === 'pass' || outcome === 'yes'
}

function classify (id) {
  const test = byId.get(id)
  const result = results[id]
  if (result === undefined) return 'untested'
  for (const dependency of test.depends_on || []) {
    if (!passes(dependency)) return 'dependency'
  }
  if (Array.isArray(result) && result[0] === 'Setup') return result[1] === 'retry' ? 'retry' : 'setup'
  if (result === false) return 'harness'
  const kind = test.kind || 'required'
  if (kind === 'check') return result === true ? 'yes' : 'no'
  return result === true ? 'pass' : (kind === 'required' ? 'fail' : 'optional-fail')
}

const counts = {}
const lists = { fail: [], 'optional-fail': [], setup: [], retry: [], harness: [], dependency: [], untested: [] }
let privateTests = 0
for (const [id, test] of byId) {
  if (!appliesToAPrivateCache(test)) continue
  privateTests++
  const kind = test.kind || 'required'
  const outcome = classify(id)
  counts[kind] = counts[kind] || {}
  counts[kind][outcome] = (counts[kind][outcome] || 0) + 1
  if (lists[outcome]) {
    const detail = Array.isArray(results[id]) ? results[id][1] : ''
    lists[outcome].push(`${id} (${kind})${detail ? ': ' + detail : ''}`)
  }
}

console.log(`Tests that apply to a private cache: ${privateTests}`)
for (const [kind, outcomes] of Object.entries(counts)) {
  console.log(`  ${kind}: ${Object.entries(outcomes).map(([k, v]) => `${k} ${v}`).join(', ')}`)
}
for (const [outcome, ids] of Object.entries(lists)) {
  if (!ids.length) continue
  console.log(`\n${outcome}:`)
  for (const line of ids) console.log(`  ${line}`)
}
const required = counts.required || {}
console.log(`\nrequired: ${required.pass || 0} passed, ${required.fail || 0} failed`)
