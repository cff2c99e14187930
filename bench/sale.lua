-- W4: every request records one new sale, one invoice with three positions of seeded
-- products. Each wrk thread numbers its invoices in a range of its own, so no id repeats.
-- The first id comes after "--" on the wrk command line.

local threadCount = 0
function setup(thread)
  thread:set("threadIndex", threadCount)
  threadCount = threadCount + 1
end

function init(args)
  nextId = tonumber(args[1] or "1000000000") + threadIndex * 100000000
end

local function product(id, k)
  return string.format("4%012d", (id * 7 + k * 331) % 1000)
end

local function position(id, k)
  return string.format(
    '{"productId":"%s","productName":"Bench product","costPrice":2.5,"posTitle":"Bench product",' ..
    '"discount":0,"qty":1,"tax":0,"subtotal":5.1,"total":5.83,"ordercomment":"","taxIdent":"1",' ..
    '"productAttrs":0}', product(id, k))
end

function request()
  nextId = nextId + 1
  local id = nextId
  local body = string.format(
    '{"invoices":[{"id":%d,"date":"2024-05-01 12:00","checkoutStatus":"paid",' ..
    '"checkoutType":"cash","costPrice":5.1,"discount":0,"givenCash":20,"returnedCash":2.5,' ..
    '"total":17.5,"tax":2.79,"table":"T7","customer":{"name":"Walk-in","address":"",' ..
    '"email":""},"positions":[%s,%s,%s]}]}',
    id, position(id, 0), position(id, 1), position(id, 2))
  return wrk.format("POST", "/invoice", nil, body)
end
