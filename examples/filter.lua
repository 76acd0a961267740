-- filter.lua: applies one or more filters to an image file.
--
--   zup-host examples/filter.lua INPUT OUTPUT FILTER...
--   zup-host examples/filter.lua --list
--
-- Each FILTER is a name of the built-in catalogue (SobelX3, Gauss5A, ...), its number
-- (17, 36, ...), or a kernel of your own written size:weight:c1,c2,...,cN with the
-- size x size coefficients row by row, top row first (add is always 0 for these). The
-- filters are applied in the order given; OUTPUT's extension picks its format.

-- The built-in catalogue: number, name, size, weight, add.
local catalogue = {
  { 0, "Smooth3A", 3, 98, 0 }, { 1, "Smooth3B", 3, 98, 0 }, { 2, "Smooth5A", 5, 96, 0 },
  { 3, "Smooth5B", 5, 99, 0 }, { 4, "Sharpen3A", 3, 4, 0 }, { 5, "Sharpen3B", 3, 2, 0 },
  { 6, "Sharpen5A", 5, 3, 0 }, { 7, "Sharpen5B", 5, 2, 0 },
  { 8, "LaplaceCross3", 3, 1, 128 }, { 9, "LaplaceSquare3", 3, 1, 128 },
  { 10, "LaplaceDiagonal3", 3, 1, 128 }, { 11, "LaplaceOrthogonal3", 3, 1, 128 },
  { 12, "Laplace5", 5, 1, 128 }, { 13, "ReliefTopRight3", 3, 1, 128 },
  { 14, "ReliefTopLeft3", 3, 1, 128 }, { 15, "PrewittX3", 3, 1, 128 },
  { 16, "PrewittY3", 3, 1, 128 }, { 17, "SobelX3", 3, 1, 128 }, { 18, "SobelY3", 3, 1, 128 },
  { 19, "SobelYReversed3", 3, 1, 128 }, { 20, "GradientDiagonal3", 3, 1, 128 },
  { 21, "MeanCross3", 3, 5, 0 }, { 22, "MeanDiamond5", 5, 13, 0 }, { 23, "MeanDisc5", 5, 21, 0 },
  { 24, "MeanDisc3", 3, 5, 0 }, { 25, "MeanDiagonal3", 3, 5, 0 }, { 26, "MeanDiagonal5", 5, 9, 0 },
  { 27, "LaplaceCross3B", 3, 1, 128 }, { 28, "LaplaceSquare3B", 3, 1, 128 },
  { 29, "LaplaceOrthogonal3B", 3, 1, 128 }, { 30, "GradientVertical3", 3, 1, 128 },
  { 31, "GradientDiagonalReversed3", 3, 1, 128 }, { 32, "Gauss11", 11, 999, 0 },
  { 33, "Gauss9A", 9, 1006, 0 }, { 34, "Gauss7A", 7, 1004, 0 }, { 35, "Gauss7B", 7, 1003, 0 },
  { 36, "Gauss5A", 5, 998, 0 }, { 37, "Gauss3A", 3, 1002, 0 }, { 38, "Gauss3B", 3, 995, 0 },
  { 39, "Gauss3C", 3, 995, 0 }, { 40, "Gauss5B", 5, 984, 0 }, { 41, "Gauss7C", 7, 967, 0 },
  { 42, "Gauss3D", 3, 995, 0 }, { 43, "Gauss5C", 5, 986, 0 }, { 44, "Gauss7D", 7, 977, 0 },
  { 45, "Gauss9B", 9, 953, 0 }, { 46, "Gauss3E", 3, 995, 0 }, { 47, "Gauss5D", 5, 990, 0 },
  { 48, "Gauss7E", 7, 978, 0 }, { 49, "Gauss9C", 9, 954, 0 },
}

-- Filter takes numbers above 0 only, so entry 0 travels as its own kernel (its add is 0).
local smooth3A = "3:98:1,8,1,8,62,8,1,8,1"

local function fail(message)
  io.stderr:write("filter.lua: ", message, "\n")
  os.exit(1)
end

local function usage()
  io.stderr:write("usage: zup-host filter.lua INPUT OUTPUT FILTER...\n",
                  "       zup-host filter.lua --list\n",
                  "FILTER: a catalogue name or number (see --list), or size:weight:c1,c2,...\n")
  os.exit(2)
end

local function printCatalogue()
  print(string.format("%6s  %-26s %4s %6s %4s", "number", "name", "size", "weight", "add"))
  for _, entry in ipairs(catalogue) do
    print(string.format("%6d  %-26s %4d %6d %4d", unpack(entry)))
  end
end

-- Filter reads numbers as 32-bit integers, larger ones cut to the nearest end of that range,
-- so they would give another kernel.
local function isWhole32(number)
  return number and number == math.floor(number) and number >= -2^31 and number < 2^31
end

-- "size:weight:c1,c2,..." as the table form of Filter. Filter hands the coefficients to
-- the kernel in the reverse of the order it reads them, so they are stored reversed here
-- and the kernel is applied as written.
local function parseKernel(text)
  local size, weight, list = text:match("^(%-?%d+):(%-?%d+):(.+)$")
  if not size then return nil end
  local values = {}
  for value in (list .. ","):gmatch("([^,]*),") do
    if not isWhole32(tonumber(value)) then
      fail("not a 32-bit whole number in kernel '" .. text .. "': '" .. value .. "'")
    end
    values[#values + 1] = tonumber(value)
  end
  size, weight = tonumber(size), tonumber(weight)
  if not isWhole32(weight) then fail("kernel weight is no 32-bit whole number: " .. text) end
  if size < 3 or size % 2 == 0 then fail("kernel size must be odd and at least 3: " .. text) end
  if #values ~= size * size then
    fail(string.format("kernel '%s' needs %.0f coefficients, has %d", text, size * size, #values))
  end
  local reversed = {}
  for i = #values, 1, -1 do reversed[#reversed + 1] = values[i] end
  return { size, weight, reversed }
end

-- The second argument of Filter for one FILTER word.
local function filterArgument(word)
  for _, entry in ipairs(catalogue) do
    if word == entry[2] or tonumber(word) == entry[1] then
      return entry[1] == 0 and parseKernel(smooth3A) or entry[1]
    end
  end
  if word:find(":") then
    return parseKernel(word) or fail("kernel not written size:weight:c1,c2,...: " .. word)
  end
  fail("unknown filter: " .. word .. " (see --list)")
end

if arg[1] == "--list" then
  printCatalogue()
  return
end
local input, output = arg[1], arg[2]
if not input or not output or not arg[3] then usage() end

-- Spot a cancel among the reports, and leave the showing of them to the host.
local cancelled = false
local report = CallBack
function CallBack(text)
  if text:match(":FALSE$") then cancelled = true end
  report(text)
end

local filters = {}
for i = 3, #arg do filters[#filters + 1] = filterArgument(arg[i]) end

local bitmap, message = LoadBitmap(input)
if not bitmap then fail(message) end
for i, filter in ipairs(filters) do
  local result = Filter(bitmap, filter)
  if not result then
    fail((cancelled and "cancelled: " or "failed: ") .. arg[i + 2])
  end
  bitmap:Delete()
  bitmap = result
end
local saved, reason = SaveBitmap(bitmap, output)
if not saved then fail(reason) end
