-- wrk script for run.mjs --wrk: stateless web_search calls, each with a
-- query of its own (so no cache answers), TOOL from the environment. A reply
-- counts as failed unless it is HTTP 200 with the stand-in's third hit for
-- a query and no tool error.
local tool = os.getenv("WRK_TOOL") or "web_search"
local counter = 0
failed = 0  -- global: done() reads it from each thread
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function request()
  counter = counter + 1
  local body = '{"jsonrpc":"2.0","id":' .. counter .. ',"method":"tools/call","params":{"name":"' .. tool ..
    '","arguments":{"query":"wrk query ' .. counter .. '"},"_meta":{' ..
    '"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}}'
  return wrk.format("POST", "/mcp", {
    ["Content-Type"] = "application/json", ["Accept"] = "application/json, text/event-stream",
    ["MCP-Protocol-Version"] = "2026-07-28", ["Mcp-Method"] = "tools/call", ["Mcp-Name"] = tool,
  }, body)
end

function response(status, headers, body)
  if status ~= 200 or not body:find(" result 3", 1, true) or body:find('"isError":true', 1, true) then
    failed = failed + 1
  end
end

function done(summary, latency, requests)
  local total = 0
  for _, t in ipairs(threads) do total = total + t:get("failed") end
  io.write(string.format("RESULT calls=%d failed=%d errors=%d p50=%.3f p90=%.3f p99=%.3f max=%.3f seconds=%.3f\n",
    summary.requests, total, summary.errors.connect + summary.errors.read + summary.errors.write +
    summary.errors.status + summary.errors.timeout,
    latency:percentile(50) / 1000, latency:percentile(90) / 1000, latency:percentile(99) / 1000,
    latency.max / 1000, summary.duration / 1e6))
end
