-- in_zup_host.lua MODULE_FOLDER IMAGE: zup-host's bitmaps and the module's are one type, and
-- the host's Catalogue is the module's.
package.cpath = arg[1] .. "/?.so;" .. package.cpath
local zf = require "zup_Filter"
local fromHost = assert(LoadBitmap(arg[2]))
local fromModule = assert(zf.load(arg[2]))
assert(fromHost:IsEqual(fromModule))
local a = assert(zf.Filter(fromHost, 36))
local b = assert(Filter(fromModule, 36))
assert(a:IsEqual(b), "the module's Filter differs from the plug-in's")
assert(SaveBitmap(a, "in_zup_host.png") and zf.save(b, "in_zup_host.bmp"))
for number = 0, #zf.catalogue do
  local ours, host = zf.catalogue[number], Catalogue[number]
  assert(ours.name == host.name and table.concat(ours.coefficients, ",") ==
         table.concat(host.coefficients, ","), ours.name)
end
os.remove("in_zup_host.png")
os.remove("in_zup_host.bmp")
