-- Counts every answer whose status is not 2xx (wrk itself only counts 4xx and 5xx), and the answers whose
-- body ends where the server closes the connection (no Content-Length, not chunked). wrk books each of
-- those as a read error although the answer is complete, so the benchmark subtracts them. Prints the
-- sums over all threads.
local threads = {}

function setup(thread)
    table.insert(threads, thread)
end

function init(args)
    non_2xx = 0
    close_delimited = 0
end

function response(status, headers, body)
    if status < 200 or status > 299 then
        non_2xx = non_2xx + 1
    end
    local delimited = false
    for name, value in pairs(headers) do
        local lower = string.lower(name)
        if lower == "content-length" or (lower == "transfer-encoding" and string.find(string.lower(value), "chunked")) then
            delimited = true
        end
    end
    if not delimited then
        close_delimited = close_delimited + 1
    end
end

function done(summary, latency, requests)
    local non_2xx_total, close_total = 0, 0
    for _, thread in ipairs(threads) do
        non_2xx_total = non_2xx_total + thread:get("non_2xx")
        close_total = close_total + thread:get("close_delimited")
    end
    io.write(string.format("Non-2xx responses: %d\n", non_2xx_total))
    io.write(string.format("Close-delimited responses: %d\n", close_total))
end
