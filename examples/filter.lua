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
-- holds them, unless --strip; so does its alpha, filtered with the same kernels unless
-- --alpha keep. A 16-bit PNG, TIFF or PNM is filtered and written at 16 bits where OUTPUT's
-- format holds them (PNG, TIFF, PNM), unless --bits 8.

-- The built-in catalogue, from the engine: Catalogue[17] and Catalogue.SobelX3 are one entry
-- {number, name, size, weight, add, coefficients (row by row, top row first)}.
local catalogue = Catalogue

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
  --alpha A        filter (default): an image's alpha is filtered with the same kernels,
                   as a grey picture of its own; keep: it stays as it was. It is written
                   where OUTPUT's format holds alpha (PNG, TIFF, WebP, TGA, BMP)
  --format EXT     OUTPUT's format (png, jpg, ...) whatever its extension; needed for -
  --strip          drop the colour profile and metadata (EXIF, XMP, IPTC), kept otherwise
  --bits B         8 or 16 bits a sample written: by default a 16-bit input is filtered
                   and written at 16 bits where OUTPUT's format holds them (PNG, TIFF,
                   PNM), else at 8; 16 widens an 8-bit one; 8 filters at 8 bits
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

-- An entry's coefficients of one row (1 is the top row), as "c1,c2,...".
local function rowText(entry, row)
  local first = (row - 1) * entry.size + 1
  return table.concat(entry.coefficients, ",", first, first + entry.size - 1)
end

local function printCatalogue()
  print(string.format("%6s  %-26s %4s %6s %4s  %s", "number", "name", "size", "weight", "add",
                      "coefficients, row by row"))
  local indent = string.rep(" ", 53)
  for number = 0, #catalogue do
    local entry = catalogue[number]
    print(string.format("%6d  %-26s %4d %6d %4d  %s", number, entry.name, entry.size,
                        entry.weight, entry.add, rowText(entry, 1)))
    for row = 2, entry.size do print(indent .. rowText(entry, row)) end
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
  for number = 0, #catalogue do
    local entry = catalogue[number]
    if word:lower() == entry.name:lower() or tonumber(word) == number then
      return number, entry.name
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
    elseif word == "--alpha" then
      local alpha = arg[i + 1]
      if alpha ~= "filter" and alpha ~= "keep" then usage("--alpha takes filter or keep") end
      options.alpha, i = alpha, i + 2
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
    elseif word == "--bits" then
      local bits = arg[i + 1]
      if bits ~= "8" and bits ~= "16" then usage("--bits takes 8 or 16") end
      options.bits, i = tonumber(bits), i + 2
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

-- A word after the options, which must not look like one unless "--" ended them.
local function refuseLateOption(word, ended)
  if word:sub(1, 2) == "--" and not ended then usage("options come before the files: " .. word) end
end

-- The filters of the words, and their names joined for the progress bar. After "--"
-- (ended) a word that looks like an option is taken for a filter.
local function filtersOf(words, ended)
  local filters, names = {}, {}
  for i, word in ipairs(words) do
    refuseLateOption(word, ended)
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
                      format = options.format, strip = options.strip, edges = options.edges,
                      alpha = options.alpha, bits = options.bits }

if options.into then
  -- FOLDER/<input's name>, its extension --format's when given.
  if #options.filters == 0 then usage("--into needs a --filter") end
  if not arg[first] then usage("--into needs an INPUT") end
  local filters, label = filtersOf(options.filters)
  local jobs = {}
  for i = first, #arg do
    refuseLateOption(arg[i], ended)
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
