-- make_sample.lua: draws the bundled sample picture, a small landscape with hard edges,
-- gradients, fine stripes and a grainy lawn, so that every kind of filter shows.
--
--   build/zup-host examples/images/make_sample.lua examples/images/sample.png
--
-- The picture is drawn here pixel by pixel into a PPM file, which LoadBitmap reads and
-- SaveBitmap writes out in the format of the output's extension.

local output = assert(arg[1], "usage: make_sample.lua OUTPUT")
local width, height = 320, 240

local function clamp(v) return math.max(0, math.min(255, math.floor(v + 0.5))) end
local function mix(a, b, t) return a + (b - a) * t end

-- A fixed pseudo-random sequence (Park and Miller), exact in Lua's doubles.
local seed = 20240601
local function noise(amplitude)
  seed = (seed * 16807) % 2147483647
  return (seed / 2147483647 - 0.5) * 2 * amplitude
end

local function sky(y)
  local t = y / height
  return mix(110, 250, t), mix(170, 210, t), mix(240, 170, t)
end

local function colourAt(x, y)
  local r, g, b = sky(y)
  local grain = 0  -- only the lawn is grainy, for the smoothing filters to work on
  local function paint(cr, cg, cb, cgrain) r, g, b, grain = cr, cg, cb, cgrain or 0 end
  -- the sun, with a soft rim
  local d = math.sqrt((x - 250) ^ 2 + (y - 58) ^ 2)
  if d < 34 then
    local t = math.max(0, math.min(1, (34 - d) / 6))
    paint(mix(r, 255, t), mix(g, 225, t), mix(b, 80, t))
  end
  -- two rows of hills, the near one a lawn
  if y > 150 + 18 * math.sin(x / 37) then paint(70, 140 + 20 * math.sin(x / 11), 60) end
  if y > 185 + 12 * math.sin(x / 23 + 1) then paint(40, 100, 45, 12) end
  -- a house: walls, roof, windows and door
  if x >= 60 and x < 140 and y >= 120 and y < 200 then paint(200, 190, 160) end
  if y >= 80 and y < 120 and math.abs(x - 100) <= (y - 80) * 1.1 then paint(170, 50, 40) end
  for _, wx in ipairs({ 72, 112 }) do
    if x >= wx and x < wx + 16 and y >= 135 and y < 155 then paint(60, 90, 150) end
  end
  if x >= 92 and x < 108 and y >= 165 and y < 200 then paint(110, 70, 40) end
  -- a checkerboard and a set of fine stripes
  if x >= 200 and x < 296 and y >= 200 and y < 232 then
    local v = (math.floor((x - 200) / 8) + math.floor((y - 200) / 8)) % 2 == 0 and 240 or 20
    paint(v, v, v)
  end
  if x >= 10 and x < 42 and y >= 10 and y < 70 then
    local v = (math.floor(x / 2) % 2 == 0) and 230 or 40
    paint(v, v, v)
  end
  return clamp(r + noise(grain)), clamp(g + noise(grain)), clamp(b + noise(grain))
end

local rows = {}
for y = 0, height - 1 do
  local row = {}
  for x = 0, width - 1 do row[#row + 1] = string.char(colourAt(x, y)) end
  rows[#rows + 1] = table.concat(row)
end

local ppm = os.tmpname()
local file = assert(io.open(ppm, "wb"))
file:write(string.format("P6\n%d %d\n255\n", width, height), table.concat(rows))
file:close()

local bitmap, message = LoadBitmap(ppm)
os.remove(ppm)
assert(bitmap, message)
assert(SaveBitmap(bitmap, output))
