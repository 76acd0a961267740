-- filter.lua: applies one or more filters to image files.
--
--   zup-host examples/filter.lua [OPTION...] [--] INPUT OUTPUT FILTER...
--   zup-host examples/filter.lua [OPTION...] --into FOLDER
--                                --filter FILTER [--filter FILTER ...] [--] INPUT...
--   zup-host examples/filter.lua --list
--   zup-host examples/filter.lua --help
--
-- Each FILTER is a name of the built-in catalogue (SobelX3, gauss5a, ...: any case), its
-- number (17, 36, ...), or a kernel of your own written size:weight:add:c1,c2,...,cN (or
-- size:weight:c1,... with add 0) with the size x size coefficients row by row, top row
-- first. The filters are applied in the order given. INPUT or OUTPUT "-" is standard input
-- or output. OUTPUT's format comes from --format, or else from its extension; --quality (1
-- to 100) is for JPEG and lossy WebP, --subsampling for JPEG; --edges extend filters the
-- edge columns too; "--" ends the options. With --into, every INPUT is written to FOLDER under
-- its own name (its extension --format's when given), several files at once; a file that
-- fails is reported and the others go on, and the exit status is 1 if any failed. The
-- colour profile and metadata (EXIF, XMP, IPTC) go with each picture where OUTPUT's format
-- holds them, unless --strip.

-- The built-in catalogue: number, name, add, then "size:weight:" and the coefficients row
-- by row, top row first. They equal the engine's own kernels, which the tests check.
local catalogue = {
  { 0, "Smooth3A", 0, "3:98:", "1,8,1", "8,62,8", "1,8,1" },
  { 1, "Smooth3B", 0, "3:98:", "5,12,5", "12,30,12", "5,12,5" },
  { 2, "Smooth5A", 0, "5:96:", "0,1,2,1,0", "1,6,10,6,1", "2,10,16,10,2", "1,6,10,6,1",
    "0,1,2,1,0" },
  { 3, "Smooth5B", 0, "5:99:", "1,2,3,2,1", "2,6,8,6,2", "3,8,11,8,3", "2,6,8,6,2", "1,2,3,2,1" },
  { 4, "Sharpen3A", 0, "3:4:", "-1,-2,-1", "-2,16,-2", "-1,-2,-1" },
  { 5, "Sharpen3B", 0, "3:2:", "-1,-2,-1", "-2,14,-2", "-1,-2,-1" },
  { 6, "Sharpen5A", 0, "5:3:", "0,-1,-2,-1,0", "-1,0,1,0,-1", "-2,1,15,1,-2", "-1,0,1,0,-1",
    "0,-1,-2,-1,0" },
  { 7, "Sharpen5B", 0, "5:2:", "0,-1,-2,-1,0", "-1,0,1,0,-1", "-2,1,14,1,-2", "-1,0,1,0,-1",
    "0,-1,-2,-1,0" },
  { 8, "LaplaceCross3", 128, "3:1:", "0,1,0", "1,-4,1", "0,1,0" },
  { 9, "LaplaceSquare3", 128, "3:1:", "1,1,1", "1,-8,1", "1,1,1" },
  { 10, "LaplaceDiagonal3", 128, "3:1:", "2,-1,2", "-1,-4,-1", "2,-1,2" },
  { 11, "LaplaceOrthogonal3", 128, "3:1:", "-1,2,-1", "2,-4,2", "-1,2,-1" },
  { 12, "Laplace5", 128, "5:1:", "0,0,-1,0,0", "0,-1,-2,-1,0", "-1,-2,16,-2,-1", "0,-1,-2,-1,0",
    "0,0,-1,0,0" },
  { 13, "ReliefTopRight3", 128, "3:1:", "0,0,-1", "0,1,0", "0,0,0" },
  { 14, "ReliefTopLeft3", 128, "3:1:", "-1,0,0", "0,1,0", "0,0,0" },
  { 15, "PrewittX3", 128, "3:1:", "1,0,-1", "1,0,-1", "1,0,-1" },
  { 16, "PrewittY3", 128, "3:1:", "-1,-1,-1", "0,0,0", "1,1,1" },
  { 17, "SobelX3", 128, "3:1:", "1,0,-1", "2,0,-2", "1,0,-1" },
  { 18, "SobelY3", 128, "3:1:", "-1,-2,-1", "0,0,0", "1,2,1" },
  { 19, "SobelYReversed3", 128, "3:1:", "1,2,1", "0,0,0", "-1,-2,-1" },
  { 20, "GradientDiagonal3", 128, "3:1:", "-1,0,0", "0,0,0", "0,0,1" },
  { 21, "MeanCross3", 0, "3:5:", "0,1,0", "1,1,1", "0,1,0" },
  { 22, "MeanDiamond5", 0, "5:13:", "0,0,1,0,0", "0,1,1,1,0", "1,1,1,1,1", "0,1,1,1,0",
    "0,0,1,0,0" },
  { 23, "MeanDisc5", 0, "5:21:", "0,1,1,1,0", "1,1,1,1,1", "1,1,1,1,1", "1,1,1,1,1", "0,1,1,1,0" },
  { 24, "MeanDisc3", 0, "3:5:", "0,1,0", "1,1,1", "0,1,0" },
  { 25, "MeanDiagonal3", 0, "3:5:", "1,0,1", "0,1,0", "1,0,1" },
  { 26, "MeanDiagonal5", 0, "5:9:", "1,0,0,0,1", "0,1,0,1,0", "0,0,1,0,0", "0,1,0,1,0",
    "1,0,0,0,1" },
  { 27, "LaplaceCross3B", 128, "3:1:", "0,1,0", "1,-4,1", "0,1,0" },
  { 28, "LaplaceSquare3B", 128, "3:1:", "1,1,1", "1,-8,1", "1,1,1" },
  { 29, "LaplaceOrthogonal3B", 128, "3:1:", "-1,2,-1", "2,-4,2", "-1,2,-1" },
  { 30, "GradientVertical3", 128, "3:1:", "0,1,0", "0,0,0", "0,-1,0" },
  { 31, "GradientDiagonalReversed3", 128, "3:1:", "1,0,0", "0,0,0", "0,0,-1" },
  { 32, "Gauss11", 0, "11:999:", "6,6,7,7,8,8,8,7,7,6,6", "6,7,8,8,8,9,8,8,8,7,6",
    "7,8,8,9,9,9,9,9,8,8,7", "7,8,9,10,10,10,10,10,9,8,7", "8,8,9,10,10,10,10,10,9,8,8",
    "8,9,9,10,10,10,10,10,9,9,8", "8,8,9,10,10,10,10,10,9,8,8", "7,8,9,10,10,10,10,10,9,8,7",
    "7,8,8,9,9,9,9,9,8,8,7", "6,7,8,8,8,9,8,8,8,7,6", "6,6,7,7,8,8,8,7,7,6,6" },
  { 33, "Gauss9A", 0, "9:1006:", "7,8,10,11,11,11,10,8,7", "8,10,12,13,14,13,12,10,8",
    "10,12,14,16,16,16,14,12,10", "11,13,16,17,18,17,16,13,11", "11,14,16,18,18,18,16,14,11",
    "11,13,16,17,18,17,16,13,11", "10,12,14,16,16,16,14,12,10", "8,10,12,13,14,13,12,10,8",
    "7,8,10,11,11,11,10,8,7" },
  { 34, "Gauss7A", 0, "7:1004:", "7,11,15,17,15,11,7", "11,18,25,27,25,18,11",
    "15,25,33,37,33,25,15", "17,27,37,40,37,27,17", "15,25,33,37,33,25,15", "11,18,25,27,25,18,11",
    "7,11,15,17,15,11,7" },
  { 35, "Gauss7B", 0, "7:1003:", "11,15,18,19,18,15,11", "15,20,23,25,23,20,15",
    "18,23,27,29,27,23,18", "19,25,29,31,29,25,19", "18,23,27,29,27,23,18", "15,20,23,25,23,20,15",
    "11,15,18,19,18,15,11" },
  { 36, "Gauss5A", 0, "5:998:", "29,36,39,36,29", "36,46,50,46,36", "39,50,54,50,39",
    "36,46,50,46,36", "29,36,39,36,29" },
  { 37, "Gauss3A", 0, "3:1002:", "88,121,88", "121,166,121", "88,121,88" },
  { 38, "Gauss3B", 0, "3:995:", "11,83,11", "83,619,83", "11,83,11" },
  { 39, "Gauss3C", 0, "3:995:", "67,124,67", "124,231,124", "67,124,67" },
  { 40, "Gauss5B", 0, "5:984:", "9,23,31,23,9", "23,57,77,57,23", "31,77,104,77,31",
    "23,57,77,57,23", "9,23,31,23,9" },
  { 41, "Gauss7C", 0, "7:967:", "2,6,10,12,10,6,2", "6,14,24,29,24,14,6", "10,24,41,49,41,24,10",
    "12,29,49,59,49,29,12", "10,24,41,49,41,24,10", "6,14,24,29,24,14,6", "2,6,10,12,10,6,2" },
  { 42, "Gauss3D", 0, "3:995:", "11,83,11", "83,619,83", "11,83,11" },
  { 43, "Gauss5C", 0, "5:986:", "2,13,21,13,2", "13,59,98,59,13", "21,98,162,98,21",
    "13,59,98,59,13", "2,13,21,13,2" },
  { 44, "Gauss7D", 0, "7:977:", "1,4,7,9,7,4,1", "4,12,24,30,24,12,4", "7,24,46,58,46,24,7",
    "9,30,58,73,58,30,9", "7,24,46,58,46,24,7", "4,12,24,30,24,12,4", "1,4,7,9,7,4,1" },
  { 45, "Gauss9B", 0, "9:953:", "0,1,3,4,5,4,3,1,0", "1,4,8,11,13,11,8,4,1",
    "3,8,15,22,25,22,15,8,3", "4,11,22,32,36,32,22,11,4", "5,13,25,36,41,36,25,13,5",
    "4,11,22,32,36,32,22,11,4", "3,8,15,22,25,22,15,8,3", "1,4,8,11,13,11,8,4,1",
    "0,1,3,4,5,4,3,1,0" },
  { 46, "Gauss3E", 0, "3:995:", "11,83,11", "83,619,83", "11,83,11" },
  { 47, "Gauss5D", 0, "5:990:", "6,19,27,19,6", "19,59,86,59,19", "27,86,126,86,27",
    "19,59,86,59,19", "6,19,27,19,6" },
  { 48, "Gauss7E", 0, "7:978:", "3,7,11,13,11,7,3", "7,15,25,29,25,15,7", "11,25,39,46,39,25,11",
    "13,29,46,54,46,29,13", "11,25,39,46,39,25,11", "7,15,25,29,25,15,7", "3,7,11,13,11,7,3" },
  { 49, "Gauss9C", 0, "9:954:", "2,3,5,7,7,7,5,3,2", "3,6,10,13,14,13,10,6,3",
    "5,10,15,19,21,19,15,10,5", "7,13,19,25,27,25,19,13,7", "7,14,21,27,30,27,21,14,7",
    "7,13,19,25,27,25,19,13,7", "5,10,15,19,21,19,15,10,5", "3,6,10,13,14,13,10,6,3",
    "2,3,5,7,7,7,5,3,2" },
}

local synopsis = [[
usage: zup-host filter.lua [OPTION...] [--] INPUT OUTPUT FILTER...
       zup-host filter.lua [OPTION...] --into FOLDER
                           --filter FILTER [--filter FILTER ...] [--] INPUT...
       zup-host filter.lua --list
       zup-host filter.lua --help
]]
local help = synopsis .. [[
Filters INPUT with each FILTER in turn and writes the result to OUTPUT.
FILTER: a catalogue name (any case) or number (see --list), or a kernel of your own
        written size:weight:add:c1,c2,... (or size:weight:c1,... with add 0) with the
        coefficients row by row, top row first.
INPUT, OUTPUT: image files; - is standard input or output.
OPTION:
  --into FOLDER    filter every INPUT into FOLDER under its own name, several at once;
                   the filters come from --filter options, applied in their order
  --quality N      1 to 100, for JPEG (default 90) and WebP (lossy at N; default
                   lossless); PNG, TIFF, BMP, TGA and PNM are lossless and ignore it
  --subsampling S  JPEG colour: 444 full, 422 halved across, 420 halved both ways
                   (default 444 from quality 90 up, else 420)
  --edges E        copy (default): the (size - 1) / 2 columns at the left and right stay
                   unfiltered, as the engine leaves them; extend: every pixel is filtered,
                   each filter seeing the outermost columns repeated beyond the edges
  --format EXT     OUTPUT's format (png, jpg, ...) whatever its extension; needed for -
  --strip          drop the colour profile and metadata (EXIF, XMP, IPTC), kept otherwise
  --list           show the catalogue: number, name, size, weight, add, coefficients
  --help           show this help
  --               ends the options: the next word is a file even if it starts with --
]]

local function fail(message)
  io.stderr:write("filter.lua: ", message, "\n")
  os.exit(1)
end

local function usage(message)
  io.stderr:write("filter.lua: ", message, "\n", synopsis)
  os.exit(2)
end

local function printCatalogue()
  print(string.format("%6s  %-26s %4s %6s %4s  %s", "number", "name", "size", "weight", "add",
                      "coefficients, row by row"))
  local indent = string.rep(" ", 53)
  for _, entry in ipairs(catalogue) do
    local size, weight = entry[4]:match("^(%d+):(%d+):$")
    print(string.format("%6d  %-26s %4d %6d %4d  %s", entry[1], entry[2], size, weight, entry[3],
                        entry[5]))
    for row = 6, #entry do print(indent .. entry[row]) end
  end
end

-- Filter reads numbers as 32-bit integers, larger ones cut to the nearest end of that range,
-- so they would give another kernel.
local function isWhole32(number)
  return number and number == math.floor(number) and number >= -2^31 and number < 2^31
end

-- "size:weight:add:c1,c2,..." or "size:weight:c1,c2,..." as a kernel table of FilterFile.
local function parseKernel(text)
  local size, weight, add, list = text:match("^(%-?%d+):(%-?%d+):(%-?%d+):(.+)$")
  if not size then
    size, weight, list = text:match("^(%-?%d+):(%-?%d+):(.+)$")
    add = "0"
  end
  if not size then return nil end
  local kernel = {}
  for value in (list .. ","):gmatch("([^,]*),") do
    if not isWhole32(tonumber(value)) then
      fail("not a 32-bit whole number in kernel '" .. text .. "': '" .. value .. "'")
    end
    kernel[#kernel + 1] = tonumber(value)
  end
  size, weight, add = tonumber(size), tonumber(weight), tonumber(add)
  if not isWhole32(weight) then fail("kernel weight is no 32-bit whole number: " .. text) end
  if not isWhole32(add) then fail("kernel add is no 32-bit whole number: " .. text) end
  if size < 3 or size % 2 == 0 then fail("kernel size must be odd and at least 3: " .. text) end
  if #kernel ~= size * size then
    fail(string.format("kernel '%s' needs %.0f coefficients, has %d", text, size * size, #kernel))
  end
  kernel.size, kernel.weight, kernel.add = size, weight, add
  return kernel
end

-- The filter of FilterFile for one FILTER word, and the name the progress bar shows.
local function filterArgument(word)
  for _, entry in ipairs(catalogue) do
    if word:lower() == entry[2]:lower() or tonumber(word) == entry[1] then
      return entry[1], entry[2]
    end
  end
  if word:find(":") then
    local kernel = parseKernel(word) or fail("kernel not written size:weight:c1,c2,...: " .. word)
    return kernel, string.format("%dx%d kernel", kernel.size, kernel.size)
  end
  fail("unknown filter: " .. word .. " (see --list)")
end

-- Options come before the files; the first word that is none (or "-"), or the one after
-- "--", is INPUT. The third result tells whether "--" ended them.
local function parseOptions()
  local options, i = { filters = {} }, 1
  while arg[i] and arg[i]:sub(1, 2) == "--" do
    local word = arg[i]
    if word == "--" then
      return options, i + 1, true
    elseif word == "--help" then
      io.write(help)
      os.exit(0)
    elseif word == "--list" then
      printCatalogue()
      os.exit(0)
    elseif word == "--quality" then
      local quality = tonumber(arg[i + 1])
      if not quality or quality ~= math.floor(quality) or quality < 1 or quality > 100 then
        usage("--quality takes a whole number from 1 to 100")
      end
      options.quality, i = quality, i + 2
    elseif word == "--edges" then
      local edges = arg[i + 1]
      if edges ~= "copy" and edges ~= "extend" then usage("--edges takes copy or extend") end
      options.edges, i = edges, i + 2
    elseif word == "--subsampling" then
      local subsampling = arg[i + 1]
      if subsampling ~= "444" and subsampling ~= "422" and subsampling ~= "420" then
        usage("--subsampling takes 444, 422 or 420")
      end
      options.subsampling, i = subsampling, i + 2
    elseif word == "--format" then
      options.format = arg[i + 1] or usage("--format takes a format such as png or jpg")
      -- A format that zup-host cannot write is a mistake on the command line, told apart
      -- here from the output's folder, which is checked with the files.
      local known, reason = CheckSavePath("-", options.format)
      if not known then usage((reason:gsub("^%-: ", "--format " .. options.format .. ": "))) end
      i = i + 2
    elseif word == "--strip" then
      options.strip, i = true, i + 1
    elseif word == "--into" then
      options.into = arg[i + 1] or usage("--into takes a folder")
      i = i + 2
    elseif word == "--filter" then
      options.filters[#options.filters + 1] = arg[i + 1] or usage("--filter takes a FILTER")
      i = i + 2
    else
      usage("unknown option: " .. word)
    end
  end
  return options, i
end

-- The filters of the words, and their names joined for the progress bar. After "--"
-- (ended) a word that looks like an option is taken for a filter.
local function filtersOf(words, ended)
  local filters, names = {}, {}
  for i, word in ipairs(words) do
    if word:sub(1, 2) == "--" and not ended then
      usage("options come before the files: " .. word)
    end
    filters[i], names[i] = filterArgument(word)
  end
  return filters, table.concat(names, ", ")
end

-- Names the progress bar and leaves the showing of it to the host.
local function labelProgress(label)
  local report = CallBack
  function CallBack(text)
    report((text:gsub("^FilterFile:%%", label .. ":%%")))
  end
end

local options, first, ended = parseOptions()
local saveOptions = { quality = options.quality, subsampling = options.subsampling,
                      format = options.format, strip = options.strip, edges = options.edges }

if options.into then
  -- FOLDER/<input's name>, its extension --format's when given.
  if #options.filters == 0 then usage("--into needs a --filter") end
  if not arg[first] then usage("--into needs an INPUT") end
  local filters, label = filtersOf(options.filters)
  local jobs = {}
  for i = first, #arg do
    if arg[i]:sub(1, 2) == "--" and not ended then
      usage("options come before the files: " .. arg[i])
    end
    local name = arg[i]:match("([^/\\]+)$") or arg[i]
    if options.format then name = (name:match("^(.+)%.[^.]*$") or name) .. "." .. options.format end
    jobs[#jobs + 1] = { arg[i], options.into .. "/" .. name }
  end
  local writable, reason = CheckSavePath(jobs[1][2], options.format)
  if not writable then fail(reason) end
  labelProgress(string.format("%d files, %s", #jobs, label))
  local answers, failed = FilterFiles(jobs, filters, saveOptions), 0
  for i, answer in ipairs(answers) do
    if answer ~= true then
      io.stderr:write("filter.lua: ", answer, "\n")
      failed = failed + 1
    end
  end
  io.stderr:write(string.format("filter.lua: %d of %d files filtered into %s%s\n",
                                #jobs - failed, #jobs, options.into,
                                failed > 0 and string.format(", %d failed", failed) or ""))
  os.exit(failed > 0 and 1 or 0)
end

local input, output = arg[first], arg[first + 1]
if not input or not output or not arg[first + 2] then usage("INPUT, OUTPUT and a FILTER needed") end
if output == "-" and not options.format then usage("output - needs --format EXT") end
local words = {}
for i = first + 2, #arg do words[#words + 1] = arg[i] end
local filters, label = filtersOf(words, ended)

-- Before any work: a result that could not be written would waste it.
local writable, reason = CheckSavePath(output, options.format)
if not writable then fail(reason) end

labelProgress(label)
local done, message = FilterFile(input, output, filters, saveOptions)
if not done then fail(message) end
