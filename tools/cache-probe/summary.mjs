// node summary.mjs SUITE_DIR RESULTS.json
// Counts a run's results on the tests that apply to a private cache (those
// the suite runs in a browser too), as the suite's own result pages judge
// them: a test whose dependency did not pass, or whose setup failed, is
// neither passed nor failed.
import { readFileSync } from 'fs'
import { pathToFileURL } from 'url'
import path from 'path'

const [suiteDir, resultsFile] = process.argv.slice(2)
const { default: suites } = await import(pathToFileURL(path.resolve(suiteDir, 'tests/index.mjs')))
const results = JSON.parse(readFileSync(resultsFile, 'utf8'))

const byId = new Map()
for (const suite of suites) for (const test of suite.tests) byId.set(test.id, test)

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
  if (Array.isArray(result) && result[0] === 'Setup') return 'setup'
  const kind = test.kind || 'required'
  if (kind === 'check') return result === true ? 'yes' : 'no'
  return result === true ? 'pass' : (kind === 'required' ? 'fail' : 'optional-fail')
}

const counts = {}
const lists = { fail: [], 'optional-fail': [], setup: [], dependency: [], untested: [] }
let privateTests = 0
for (const [id, test] of byId) {
  if (test.browser_skip === true) continue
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
