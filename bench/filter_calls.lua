-- Filter alone, as the benchmark times it: the shortest of as many calls on one loaded image
-- as a cell of the benchmark makes at most (9, then up to 150 while they take under 1.5 s in
-- all), each timed by lua-socket's wall clock (stock Lua has no finer clock than seconds, and
-- starting a clock process would fork the whole host between calls). The shortest of few calls
-- on a shared machine says more of the machine's quiet moments than of the program. Prints
-- the milliseconds of that call.
--   zup-host --quiet filter_calls.lua IMAGE KERNEL_NUMBER
--   luajit filter_calls.lua IMAGE KERNEL_NUMBER    (zup_Filter.so on package.cpath)
if not Filter then  -- a stock interpreter: the module stands in for zup-host's globals
  local zf = require "zup_Filter"
  LoadBitmap, Filter = zf.load, zf.Filter
end
local socket = require("socket")
local bitmap = assert(LoadBitmap(arg[1]))
local kernel = tonumber(arg[2])
local best, spent, calls = math.huge, 0, 0
while calls < 9 or (spent < 1.5 and calls < 150) do
  local t0 = socket.gettime()
  local result = assert(Filter(bitmap, kernel))
  local t = socket.gettime() - t0
  best, spent, calls = math.min(best, t), spent + t, calls + 1
  result:Delete()
end
print(string.format("%.2f", best * 1e3))
