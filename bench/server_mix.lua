-- wrk script for bench/compare_server.sh: the client's plan requests. With
-- BENCH_MIX=mixed, 40% list, 40% get, 20% save; with BENCH_MIX=save, saves only.
-- With BENCH_FILE=/path, that one file every time, drawn the same way, so that
-- a server compared with the mix gets its requests at the same cost to wrk.
-- The request texts come from files in BENCH_DIR.
local dir = os.getenv("BENCH_DIR")
local mix = os.getenv("BENCH_MIX") or "mixed"
local function slurp(name)
  local f = assert(io.open(dir .. "/" .. name, "rb"))
  local text = f:read("*a")
  f:close()
  return text
end
local list_path = slurp("list_path")
local get_path = slurp("get_path")
local save_body = slurp("save_body")
local form = { ["Content-Type"] = "application/x-www-form-urlencoded" }

local file_path = os.getenv("BENCH_FILE")

request = function()
  local r = mix == "save" and 100 or math.random(100)
  if file_path then
    return wrk.format("GET", file_path)
  end
  if r <= 40 then
    return wrk.format("GET", list_path)
  elseif r <= 80 then
    return wrk.format("GET", get_path)
  end
  return wrk.format("POST", "/vantle/qd_si.asp", form, save_body)
end
