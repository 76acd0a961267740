-- The Lua module as a script of the stock interpreters uses it: lua5.1 and LuaJIT run this
-- same file (busted), with package.cpath leading to the build's zup_Filter.so.
local zf = require "zup_Filter"
local support = require "support"

local sanitized = os.getenv("ZUP_SANITIZED") ~= nil

describe("require", function()
  it("returns the functions and the catalogue, and sets no global", function()
    local before = {}
    for name in pairs(_G) do before[name] = true end
    package.loaded.zup_Filter = nil
    local again = require "zup_Filter"
    for name in pairs(_G) do assert.is_true(before[name], "new global " .. name) end
    for _, name in ipairs { "Filter", "load", "save", "decode", "encode", "cancel", "filter_file",
                            "filter_files" } do
      assert.are.equal("function", type(again[name]), name)
    end
    assert.are.equal("table", type(again.catalogue))
    -- Bitmaps of either load are one type.
    assert.is_true(again.load ~= nil and zf.Filter(support.image(5, 5, 1), 17) ~= nil)
  end)

  it("brings no second Lua into a LuaJIT process", function()
    if not jit then return pending("the check is LuaJIT's") end
    local maps = assert(io.open("/proc/self/maps")):read("*a")
    assert.is_truthy(maps:find("zup_Filter.so", 1, true))
    assert.is_falsy(maps:find("/liblua5%.1%.so"))  -- liblua5.1-term.so and such are no Lua
  end)
end)

describe("catalogue", function()
  local names = {
    "Smooth3A", "Smooth3B", "Smooth5A", "Smooth5B", "Sharpen3A", "Sharpen3B", "Sharpen5A",
    "Sharpen5B", "LaplaceCross3", "LaplaceSquare3", "LaplaceDiagonal3", "LaplaceOrthogonal3",
    "Laplace5", "ReliefTopRight3", "ReliefTopLeft3", "PrewittX3", "PrewittY3", "SobelX3",
    "SobelY3", "SobelYReversed3", "GradientDiagonal3", "MeanCross3", "MeanDiamond5", "MeanDisc5",
    "MeanDisc3", "MeanDiagonal3", "MeanDiagonal5", "LaplaceCross3B", "LaplaceSquare3B",
    "LaplaceOrthogonal3B", "GradientVertical3", "GradientDiagonalReversed3", "Gauss11", "Gauss9A",
    "Gauss7A", "Gauss7B", "Gauss5A", "Gauss3A", "Gauss3B", "Gauss3C", "Gauss5B", "Gauss7C",
    "Gauss3D", "Gauss5C", "Gauss7D", "Gauss9B", "Gauss3E", "Gauss5D", "Gauss7E", "Gauss9C",
  }

  it("holds the 50 kernels by number and by name", function()
    assert.are.equal(49, #zf.catalogue)
    for i, name in ipairs(names) do
      local entry = zf.catalogue[i - 1]
      assert.are.equal(name, entry.name)
      assert.are.equal(i - 1, entry.number)
      assert.are.equal(entry, zf.catalogue[name])
      assert.are.equal(entry.size * entry.size, #entry.coefficients)
    end
    assert.are.same({ 1, 0, -1, 2, 0, -2, 1, 0, -1 }, zf.catalogue.SobelX3.coefficients)
    assert.are.same({ 17, 3, 1, 128 }, { zf.catalogue.SobelX3.number, zf.catalogue.SobelX3.size,
                                         zf.catalogue.SobelX3.weight, zf.catalogue.SobelX3.add })
  end)

  it("is what Filter applies, to grey and colour, by number or as a table", function()
    local grey, colour = support.image(19, 13, 1, 7), support.image(17, 12, 3, 8)
    for number = 0, #zf.catalogue do
      local entry = zf.catalogue[number]
      -- Number 0 cannot be reached by number; its add is 0, as the table form's always is.
      local argument = number > 0 and number or support.tableForm(entry)
      for _, image in ipairs { grey, colour } do
        local result = assert(zf.Filter(image, argument), entry.name)
        assert.is_true(support.samples(result) == support.reference(image, entry), entry.name)
      end
    end
  end)
end)

describe("Filter", function()
  it("applies a kernel of the script's own", function()
    local kernel = { size = 5, weight = -3, coefficients = {} }
    for i = 1, 25 do kernel.coefficients[i] = (i * 7) % 11 - 5 end
    for _, image in ipairs { support.image(23, 9, 1, 3), support.image(6, 30, 3, 4) } do
      local result = assert(zf.Filter(image, support.tableForm(kernel)))
      assert.is_true(support.samples(result) == support.reference(image, kernel))
      assert.are.same({ image:Width(), image:Height(), image:Stride() },
                      { result:Width(), result:Height(), result:Stride() })
    end
  end)

  it("reports through the global CallBack", function()
    local cases = {
      { support.image(8, 8, 1), 17, { "Filter:OK" } },
      { support.image(8, 8, 3), { 4, 1, { 1 } }, { "Filter:FAIL", "Filter:FAIL" } },
      { support.image(8, 8, 1), "x", { "Filter:FAIL - wrong filter type" } },
    }
    for _, case in ipairs(cases) do
      local reports, result = support.reports(function() return zf.Filter(case[1], case[2]) end)
      assert.are.same(case[3], reports)
      assert.are.equal(case[3][1] == "Filter:OK", result ~= nil)
    end
    local deleted = support.image(4, 4, 1)
    deleted:Delete()
    assert.are.same({ "Filter:FAIL - Only RGB or Gray images supported." },
                    (support.reports(function() return zf.Filter(deleted, 17) end)))
    -- A large image reports its progress before the end.
    local reports = support.reports(function() return zf.Filter(support.image(16, 900, 1), 36) end)
    assert.is_truthy(reports[1]:match("^Filter:%%%d+$"))
    assert.are.equal("Filter:OK", reports[#reports])
  end)

  it("stops at the next band when CallBack cancels", function()
    local image = support.image(16, 900, 3)
    local cancels = 0
    local reports, result = support.reports(function() return zf.Filter(image, 32) end,
      function(text)
        if text:match("^Filter:%%") and cancels == 0 then
          cancels = cancels + 1
          zf.cancel()
        end
      end)
    assert.is_nil(result)
    assert.are.same({ "Filter:FALSE", "Filter:FAIL" }, { reports[#reports - 1], reports[#reports] })
    -- The cancel is taken: the next filter runs to its end, and so does one after a cancel
    -- that no filter was running for.
    assert.is_not_nil(zf.Filter(image, 17))
    zf.cancel()
    assert.is_not_nil(zf.Filter(image, 17))
  end)

  it("frees what it returned once collected, in a loop with steady memory", function()
    local image = support.image(512, 512, 3)
    local function run(times)
      for i = 1, times do
        local result = zf.Filter(image, 36)
        assert.is_not_nil(result)
        if i % 10 == 0 then collectgarbage() end
      end
      collectgarbage()
    end
    run(20)
    local before = support.residentBytes()
    run(sanitized and 20 or 200)  -- 150 MB of results in all
    if not sanitized then  -- the sanitizer's quarantine keeps freed blocks a while
      assert.is_true(support.residentBytes() - before < 32 * 1024 * 1024)
    end
  end)
end)

describe("files and bytes", function()
  local folder = support.folder()
  local grey, colour = support.image(13, 7, 1, 5), support.image(9, 11, 3, 6)

  it("saves and loads back every lossless format, on disk and in a string", function()
    for _, format in ipairs { "png", "tif", "webp", "bmp", "tga", "pnm" } do
      -- WebP holds no grey: a grey picture comes back as colour.
      for _, image in ipairs(format == "webp" and { colour } or { grey, colour }) do
        local path = folder .. "/round." .. format
        assert.is_true(zf.save(image, path))
        assert.is_true(assert(zf.load(path)):IsEqual(image), format)
        local bytes = assert(zf.encode(image, format))
        assert.is_true(assert(zf.decode(bytes)):IsEqual(image), format)
        assert.are.equal(assert(io.open(path, "rb")):read("*a"), bytes)
      end
    end
    -- The picture's opacity and metadata travel through the bytes as through a file.
    local opacity = support.image(9, 11, 1, 9)
    local bytes = assert(zf.encode(colour, "png", { alpha = opacity, xmp = "<x/>" }))
    local back, info = zf.decode(bytes)
    assert.is_true(back:IsEqual(colour) and info.alpha:IsEqual(opacity))
    assert.are.equal("<x/>", info.xmp)
    -- A format option over the extension, and JPEG's quality.
    assert.is_true(zf.save(colour, folder .. "/named.dat", { format = "png" }))
    assert.is_true(assert(zf.load(folder .. "/named.dat")):IsEqual(colour))
    local small, large = zf.encode(colour, "jpg", { quality = 5 }), zf.encode(colour, "jpg")
    assert.is_true(#small < #large)
    assert.are.equal(9, assert(zf.decode(small)):Width())
  end)

  it("answers nil and the reason for every failure, and leaves nothing behind", function()
    local deleted = support.image(3, 3, 1)
    deleted:Delete()
    local text = folder .. "/text.png"
    local file = assert(io.open(text, "wb"))
    file:write("no image")
    file:close()
    local kept = folder .. "/kept.png"
    assert.is_true(zf.save(grey, kept))
    local cases = {
      { zf.load, { folder .. "/missing.png" }, "^" .. folder .. "/missing.png: No such file" },
      { zf.load, { folder }, "^" .. folder .. ": " },
      { zf.load, { text }, "^" .. text .. ": unknown image format" },
      { zf.decode, { "" }, "." },
      { zf.decode, { "P5\n2 2\n255\n" }, "PNM: the file is truncated" },
      { zf.save, { grey, folder .. "/x.xyz" }, "unknown file extension" },
      { zf.save, { grey, folder .. "/none/x.png" }, "No such file or directory" },
      { zf.save, { grey, folder .. "/x.gif" }, "GIF files can be read but not written" },
      { zf.save, { grey, folder .. "/x.png", { quality = 0 } }, "quality must be" },
      { zf.save, { grey, folder .. "/x.png", { format = 1 } }, "format must be" },
      { zf.save, { grey, folder .. "/x.png", { format = "nope" } }, "unknown format 'nope'" },
      { zf.save, { grey, "-" }, "standard output needs a format" },
      { zf.save, { deleted, kept }, "^" .. kept .. ": the bitmap has been deleted" },
      { zf.encode, { grey, "nope" }, "^unknown format 'nope'" },
      { zf.encode, { grey, "gif" }, "^GIF files can be read but not written" },
      { zf.encode, { deleted, "png" }, "^the bitmap has been deleted" },
      { zf.encode, { grey, "jpg", { quality = 101 } }, "^quality must be" },
    }
    for _, case in ipairs(cases) do
      local result, reason = case[1](unpack(case[2]))
      assert.is_nil(result)
      assert.is_truthy(reason:match(case[3]), reason)
    end
    assert.is_true(assert(zf.load(kept)):IsEqual(grey))
    -- Only the files the tests made: no result of a failed save, no temporary file.
    for name in io.popen("ls -A '" .. folder .. "'"):lines() do
      assert.is_truthy(name == "kept.png" or name == "text.png" or name == "named.dat" or
                       name:match("^round%.%a+$"), name)
    end
  end)

  it("filters file to file as load, Filter and save would", function()
    local input, output = folder .. "/in.png", folder .. "/out.png"
    assert.is_true(zf.save(colour, input))
    local reports, done = support.reports(function()
      return zf.filter_file(input, output, { "sobelx3", 36, { size = 3, weight = 2, add = 5,
                                                               1, 2, 1, 0, 0, 0, -1, -2, -1 } })
    end)
    assert.is_true(done)
    assert.are.equal("FilterFile:OK", reports[#reports])
    local own = { size = 3, weight = 2, add = 5, coefficients = { 1, 2, 1, 0, 0, 0, -1, -2, -1 } }
    local expected = zf.Filter(zf.Filter(colour, 17), 36)
    assert.is_true(support.samples(assert(zf.load(output))) == support.reference(expected, own))
    -- A failure answers as save does and leaves the output as it was.
    local result, reason = zf.filter_file(folder .. "/none.png", output, { 17 })
    assert.is_nil(result)
    assert.is_truthy(reason:match("none%.png: No such file"), reason)
    assert.is_true(support.samples(assert(zf.load(output))) == support.reference(expected, own))
    os.remove(input)
    os.remove(output)
  end)

  it("stops filter_file and filter_files when CallBack cancels, leaving no output", function()
    local input = folder .. "/large.png"
    assert.is_true(zf.save(support.image(512, 512, 3), input))
    local chain = { "Gauss11", "Gauss11", "Gauss11", "Gauss11" }
    local function cancelling(text)
      if text:match("^FilterFile:%%") then zf.cancel() end
    end
    local cancelled = "^" .. folder .. "/.*: cancelled$"
    local reports, result, reason = support.reports(function()
      return zf.filter_file(input, folder .. "/one.png", chain)
    end, cancelling)
    assert.is_nil(result)
    assert.is_truthy(reason:match(cancelled), reason)
    assert.are_not.equal("FilterFile:OK", reports[#reports])
    local jobs = {}
    for i = 1, 3 do jobs[i] = { input, folder .. "/many" .. i .. ".png" } end
    local _, answers = support.reports(function() return zf.filter_files(jobs, chain) end,
                                       cancelling)
    for i = 1, 3 do assert.is_truthy(tostring(answers[i]):match(cancelled), answers[i]) end
    for name in io.popen("ls -A '" .. folder .. "'"):lines() do
      assert.is_falsy(name:match("^one") or name:match("^many"), name)
    end
    -- The cancel is taken: the next file job runs to its end.
    assert.is_true(zf.filter_file(input, folder .. "/one.png", { 17 }))
    os.remove(input)
    os.remove(folder .. "/one.png")
  end)

  it("raises for arguments of the wrong kind", function()
    for _, call in ipairs {
      function() zf.load() end, function() zf.save("x", "y.png") end,
      function() zf.decode({}) end, function() zf.encode(grey) end,
      function() zf.save(grey, folder .. "/y.png", 5) end,
    } do
      assert.has_error(call)
    end
  end)
end)
