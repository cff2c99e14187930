-- W9: every request uploads the same 100 KiB picture under the same name.
local head = "\137PNG\r\n\26\n"
local size = 100 * 1024
wrk.method = "POST"
wrk.body = head .. string.rep("possum!", math.ceil(size / 7)):sub(1, size - #head)
