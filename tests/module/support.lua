-- support.lua - images as the module's tests make and read them, and the plain filter that
-- every result is compared with.
local zf = require "zup_Filter"

local support = {}

-- A grey (channels 1) or colour (3) bitmap of pseudo-random samples from seed.
function support.image(width, height, channels, seed)
  local state, samples = seed or 1, {}
  for i = 1, width * height * channels do
    state = (state * 1103515245 + 12345) % 2147483648
    samples[i] = string.char(math.floor(state / 65536) % 256)
  end
  local header = string.format("P%d\n%d %d\n255\n", channels == 1 and 5 or 6, width, height)
  return (assert(zf.decode(header .. table.concat(samples))))
end

-- A bitmap's samples as a string (rows without padding, top row first), with its width,
-- height and samples per pixel.
function support.samples(bitmap)
  local grey = bitmap:IsGray()
  local bytes = assert(zf.encode(bitmap, grey and "pgm" or "ppm"))
  local width, height, at = bytes:match("^P[56]\n(%d+) (%d+)\n255\n()")
  return bytes:sub(at), tonumber(width), tonumber(height), grey and 1 or 3
end

-- Division toward zero, as the engine divides.
local function quotient(sum, weight)
  local q = sum / weight
  return q < 0 and math.ceil(q) or math.floor(q)
end

-- The reference filter of a kernel {size, weight, add, coefficients row by row, top row
-- first}: every sample the weighted sum of its neighbourhood, rows outside the picture
-- repeated from the nearest one, the half size's columns at both edges copied.
function support.reference(bitmap, kernel)
  local bytes, width, height, pixel = support.samples(bitmap)
  local n, weight, add, c = kernel.size, kernel.weight, kernel.add or 0, kernel.coefficients
  if weight == 0 then weight = 1 end
  local h, rowBytes, out = (n - 1) / 2, width * pixel, {}
  for y = 0, height - 1 do
    for x = 0, width - 1 do
      for k = 0, pixel - 1 do
        local at = x * pixel + k
        local value = bytes:byte(y * rowBytes + at + 1)
        if x >= h and x < width - h then
          local sum = 0
          for i = 0, n - 1 do
            local row = math.min(math.max(y + i - h, 0), height - 1)
            for j = 0, n - 1 do
              sum = sum + c[i * n + j + 1] * bytes:byte(row * rowBytes + at + (j - h) * pixel + 1)
            end
          end
          value = math.min(math.max(quotient(sum, weight) + add, 0), 255)
        end
        out[#out + 1] = string.char(value)
      end
    end
  end
  return table.concat(out)
end

-- The table form of Filter for a kernel written row by row, top row first: Filter hands the
-- coefficients to the kernel in the reverse of the order it reads them.
function support.tableForm(kernel)
  local reversed = {}
  for i = #kernel.coefficients, 1, -1 do reversed[#reversed + 1] = kernel.coefficients[i] end
  return { kernel.size, kernel.weight, reversed }
end

-- Runs f with a global CallBack that records every report; returns the reports and what f
-- returned.
function support.reports(f, onReport)
  local texts, saved = {}, CallBack
  CallBack = function(text)
    texts[#texts + 1] = text
    if onReport then onReport(text) end
  end
  local results = (function(...) return { n = select("#", ...), ... } end)(pcall(f))
  CallBack = saved
  assert(results[1], results[2])
  return texts, unpack(results, 2, results.n)
end

-- The process's resident memory in bytes (Linux).
function support.residentBytes()
  local statm = assert(io.open("/proc/self/statm")):read("*a")
  return tonumber(statm:match("^%d+ (%d+)")) * 4096
end

-- A fresh folder for files of one test.
function support.folder()
  local path = os.tmpname()
  os.remove(path)
  assert(os.execute("mkdir -p '" .. path .. "'") == 0)
  return path
end

return support
